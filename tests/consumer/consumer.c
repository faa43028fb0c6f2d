/* A program of another project: links the installed driver library, makes a key folder,
 * seals a text in memory and opens it again, then does the same through files, then through
 * the prefixed calls. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <veltamor.h>

/* Writes v as four bytes, most significant first, whatever the host's byte order. */
static void put32(unsigned char *at, unsigned long v) {
    at[0] = (unsigned char)(v >> 24);
    at[1] = (unsigned char)(v >> 16);
    at[2] = (unsigned char)(v >> 8);
    at[3] = (unsigned char)v;
}

/* Writes "<folder>Clefs/<name>.<year - 1900>" with a 4096-byte key. */
static int make_key(const char *folder, const char *name, int year) {
    /* The header is zero-filled so every byte not set below is written as 0. */
    unsigned char header[224] = {0};
    char path[512];
    FILE *f;
    int i;
    put32(header, 1);
    put32(header + 4, (unsigned long)year);
    put32(header + 44, (unsigned long)strlen(name));
    memcpy(header + 48, name, strlen(name));
    put32(header + 88, 4096);
    /* The name gets the year minus 1900 as suffix; since main passes tm_year + 1900, the suffix is
       tm_year itself. */
    snprintf(path, sizeof path, "%sClefs/%s.%d", folder, name, year - 1900);
    f = fopen(path, "wb");
    if (f == NULL) return 1;
    fwrite(header, 1, sizeof header, f);
    /* The 4096 key bytes come from rand(), one byte per call. */
    for (i = 0; i < 4096; ++i) fputc(rand() & 0xFF, f);
    /* Returns 0 only when the close succeeds. */
    return fclose(f) != 0;
}

int main(int argc, char **argv) {
    const char *folder = argc > 1 ? argv[1] : "./";
    const char *body = "Bonjour,\nle rendez-vous est confirm\xE9.\n";
    char clefs[512], mail[512], sealedPath[512], openedPath[512], *sealed = NULL, *opened = NULL,
                                                                  *params = NULL, text[256];
    time_t now = time(NULL);
    /* localtime gives years counted from 1900, so 1900 is added here and taken off again in
       make_key. */
    int year = localtime(&now)->tm_year + 1900;
    FILE *f;
    size_t n;
    int authenticated = 0;

    snprintf(clefs, sizeof clefs, "%sClefs", folder);
    /* The result is not checked, so a Clefs folder that already exists does not stop the run. */
    mkdir(clefs, 0700);
    /* Both a "Master" key and the recipient's "dupont" key are written before any sealing. */
    if (make_key(folder, "Master", year) || make_key(folder, "dupont", year)) return 2;

    if (crypterMem2(body, &sealed, "dupont", folder, "a@x", "b@x", "") != 0) return 3;
    if (decrypterMem3(sealed, &opened, folder, &params) != 0) return 4;
    /* Besides the text, the opened parameters must list both recipients, each followed by a comma,
       between the two markers. */
    if (strcmp(opened, body) != 0 || strcmp(params, "#DESTBEGIN#a@x,b@x,#DESTEND#") != 0) return 5;
    free(sealed);
    free(opened);
    free(params);

    snprintf(mail, sizeof mail, "%smail.txt", folder);
    snprintf(sealedPath, sizeof sealedPath, "%smail.txt.vlt", folder);
    snprintf(openedPath, sizeof openedPath, "%smail.txt.vlt.txt", folder);
    f = fopen(mail, "wb");
    if (f == NULL) return 6;
    fputs(body, f);
    fclose(f);
    /* Sealing mail.txt is expected to write mail.txt.vlt, and opening that to write
       mail.txt.vlt.txt. */
    if (crypter2(mail, "dupont", folder, "a@x", "", "", 0) != 0) return 7;
    if (decrypter2(sealedPath, folder, 0) != 0) return 8;
    f = fopen(openedPath, "rb");
    if (f == NULL) return 9;
    /* At most 255 bytes are read so the NUL added next always fits in text. */
    n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    if (strcmp(text, body) != 0) return 10;
    if (strcmp(veltamor_version(), VELTAMOR_VERSION_STRING) != 0) return 11;
    if (strcmp(veltamor_code_name(VELTAMOR_E_CRC), "kCRCErr") != 0) return 12;
    /* The returned length n must equal the strlen of the sealed text. */
    if (veltamor_seal_text(body, strlen(body), "dupont", folder, "a@x", NULL, NULL, "#P#", &sealed,
                           &n) != VELTAMOR_OK ||
        n != strlen(sealed)) {
        return 13;
    }
    /* n is reused for the opened length, which must match the body; the parameters "#P#" and
       authenticated == 1 must also come back. */
    if (veltamor_open_text(sealed, n, folder, &opened, &n, NULL, &params, &authenticated) !=
            VELTAMOR_OK ||
        n != strlen(body) || strcmp(opened, body) != 0 || strcmp(params, "#P#") != 0 ||
        authenticated != 1) {
        return 14;
    }
    free(sealed);
    free(opened);
    free(params);
    printf("consumer: sealed and opened with Veltamor %s\n", veltamor_version());
    /* Each failing step returns its own code from 2 to 14; 0 means every step passed. */
    return 0;
}
