/*
 * Veltamor driver library: seal and open e-mail bodies, files and buffers with pre-shared key
 * files.
 *
 * Key files live in "<keyFolderPath>Clefs/": "Master.<year - 1900>" for the yearly master key
 * and "<user>.<year - 1900>" for each user. The key folder path is a plain prefix: empty for
 * the current folder, otherwise ending with "/". Sealing uses the keys of the current year and
 * advances each key file's position; opening finds the keys from the sealed data itself and
 * never writes a key file.
 *
 * Every operation returns 0 on success and a negative result code on failure:
 *   -1 file or object failure (a link, a folder, a FIFO or a device at a target included),
 *   -3 armour check value, -4 armour missing/damaged or block too short, -5 key file not
 *   found, -6 bad key header (opening: layers out of their order too, see below), -7 out of
 *   memory, -8 key position out of range (sealing: the key has not room enough left), -9 the
 *   sealed file would be larger than 2147483647 bytes (refused before any key byte is used),
 *   -43 key file missing when sealing.
 *
 * Key bytes are never handed out twice: a sealing must end strictly before its key's end (or
 * the end of its slice), checked for both key files before either is used; key files reached
 * through a link are refused for sealing. The outer layer of a sealed message is a user's key
 * ("Master" is refused as a user name) and the inner layer the master key of the same year;
 * an opening refuses any other block with -6 and writes nothing.
 *
 * Files are read and written a piece at a time; every file written is a new file beside its
 * target, renamed over it once whole.
 *
 * Every block handed to a caller through an out-parameter is an ordinary heap block: release
 * it with free(). Text results are NUL-terminated.
 *
 * Several threads may call the library at once, each on its own files and blocks: calls share
 * no state. Two processes sealing with the same key file are serialised by a lock on the key
 * file.
 */
#ifndef VELTAMOR_H
#define VELTAMOR_H

#include <stdint.h>

#if defined(__GNUC__)
#define VELTAMOR_API __attribute__((visibility("default")))
#else
#define VELTAMOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opening sealed text files: writes the body to "<source>.txt". */
VELTAMOR_API int32_t decrypter(const char *source);
VELTAMOR_API int32_t decrypter2(const char *source, const char *keyFolderPath, int32_t verbose);

/* Sealing text files for `user` with the keys of the current year: writes the key comment
 * lines, an empty line and the armour to "<source>.vlt" (crypter, crypter2) or `target`. */
VELTAMOR_API int32_t crypter(const char *source, const char *user, const char *to, const char *cc,
                             const char *bcc);
VELTAMOR_API int32_t crypter2(const char *source, const char *user, const char *keyFolderPath,
                              const char *to, const char *cc, const char *bcc, int32_t verbose);
VELTAMOR_API int32_t crypter3(const char *source, const char *target, const char *user,
                              const char *keyFolderPath, const char *to, const char *cc,
                              const char *bcc, int32_t verbose);

/* Sealing and opening text held in memory (NUL-terminated). *result (and *params) receive new
 * NUL-terminated blocks, or NULL; release them with free(). On failure every out-parameter is
 * NULL. `params` is a free text carried after the recipient block; decrypterMem3 hands back the
 * recipient block and that text. */
VELTAMOR_API int32_t crypterMem(const char *text, char **result, const char *user, const char *to,
                                const char *cc, const char *bcc);
VELTAMOR_API int32_t crypterMem2(const char *text, char **result, const char *user,
                                 const char *keyFolderPath, const char *to, const char *cc,
                                 const char *bcc);
VELTAMOR_API int32_t crypterMem3(const char *text, char **result, const char *user,
                                 const char *keyFolderPath, const char *to, const char *cc,
                                 const char *bcc, const char *params);
VELTAMOR_API int32_t decrypterMem(const char *text, char **result);
VELTAMOR_API int32_t decrypterMem2(const char *text, char **result, const char *keyFolderPath);
VELTAMOR_API int32_t decrypterMem3(const char *text, char **result, const char *keyFolderPath,
                                   char **params);

/* Sealing and opening any file or buffer: n bytes seal to n + 448. A sealed file opens into
 * its name without the last four characters (".vlb"); a failed opening leaves an existing
 * file there alone. *out receives a new block or NULL; release it with free().
 * decrypterbinaireMem2 converts the first 224 bytes of `data` in place. */
VELTAMOR_API int32_t crypterbinaire(const char *source, const char *user, const char *keyFolderPath,
                                    long verbose);
VELTAMOR_API int32_t crypterbinaire2(const char *source, const char *target, const char *user,
                                     const char *keyFolderPath, long verbose);
VELTAMOR_API int32_t crypterbinaireMem2(unsigned char *data, unsigned long length,
                                        unsigned char **out, unsigned long *outLength,
                                        const char *user, const char *keyFolderPath, long verbose);
VELTAMOR_API int32_t decrypterbinaire(const char *source, const char *keyFolderPath, long verbose);
VELTAMOR_API int32_t decrypterbinaireMem2(unsigned char *data, unsigned long length,
                                          unsigned char **out, unsigned long *outLength,
                                          const char *keyFolderPath, long verbose);

#ifdef __cplusplus
}
#endif

/* ==== The C API for integrators ==========================================================
 *
 * Prefixed names beside the drivers above, which stay as they are. What differs:
 *
 * - Every call returns VELTAMOR_OK (0) or a negative veltamor_code (the codes above) and throws
 *   nothing; several threads may call at once, each on its own files and blocks.
 * - A key folder is the folder that holds "Clefs/": NULL or "" for the current folder, with or
 *   without a final "/" ("keys" and "keys/" are the same folder).
 * - Lengths are size_t; texts in memory are counted, not NUL-terminated, and may hold NULs.
 * - Every sealing carries a tag (Poly1305, keyed by 32 more bytes of the user's key) that any
 *   change of the sealed block fails: such a block does not open (VELTAMOR_E_CRC) and nothing
 *   is handed out. Openings take blocks with or without a tag (the drivers above seal
 *   without); the optional *authenticated says 1 when the block carried a tag that held.
 * - Every block handed out is a new heap block: release it with free(). Text results are
 *   NUL-terminated. On failure every block out-parameter is NULL, every length and flag 0.
 *   Out-parameters marked optional may be NULL.
 * - Nothing is printed.
 */
#include <stddef.h>

#include "veltamor_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The result codes. Some values carry two names, as they always have. */
typedef enum veltamor_code {
    VELTAMOR_OK = 0,
    VELTAMOR_E_OTHER = -1,               /* file or object failure, refused argument */
    VELTAMOR_E_FILE_CLOSED = -2,         /* file not open */
    VELTAMOR_E_CRC = -3,                 /* armour check value, or a tag that does not hold */
    VELTAMOR_E_PB = -4,                  /* armour missing or damaged ... */
    VELTAMOR_E_FRAME_TOO_SHORT = -4,     /* ... or block too short */
    VELTAMOR_E_KEY_NOT_FOUND = -5,       /* key file not found (opening) */
    VELTAMOR_E_BAD_KEY_HEADER = -6,      /* bad key header, or layers out of their order */
    VELTAMOR_E_MEMORY = -7,              /* out of memory */
    VELTAMOR_E_OFFSET_OUT_OF_RANGE = -8, /* key position out of range, or no room left */
    VELTAMOR_E_FRAME_TOO_LONG = -9,      /* the sealed data would pass 2147483647 bytes */
    VELTAMOR_E_ATTACHMENT_TOO_BIG = -10, /* a file too large for a container entry */
    VELTAMOR_E_HDL_NIL = -11,            /* not a container ... */
    VELTAMOR_E_NOT_SEALED_ATTACHMENT = -11,
    VELTAMOR_E_ENCAPSULATION_FAILED = -12,
    VELTAMOR_E_ALREADY_IN_TRANSIT = -12,
    VELTAMOR_E_FILE_CANT_BE_CREATED = -13,
    VELTAMOR_E_LZO_COMPRESS = -14, /* an LZO entry that does not pack or unpack */
    VELTAMOR_E_LZO_INIT = -15,
    VELTAMOR_E_FORMAT_UNAVAILABLE = -16,
    VELTAMOR_E_KEY_FILE_MISSING = -43 /* key file missing (sealing) */
} veltamor_code;

/* A short name for a result code ("kCRCErr"; "kPbErr/kFrameTooShort" for a value of two
 * names) and a few words on what it means ("key file not found"): static strings, "unknown"
 * for a value that is no result code. */
VELTAMOR_API const char *veltamor_code_name(int32_t code);
VELTAMOR_API const char *veltamor_code_meaning(int32_t code);

/* The version of the library loaded ("1.0.0"); VELTAMOR_VERSION_STRING is the headers'. */
VELTAMOR_API const char *veltamor_version(void);

/* Makes "<key_folder>/Clefs/<name>.<year - 1900>" with key_length random key bytes (the Clefs/
 * folder made owner-only when missing). `year` is the full year (2026), 0 for the year sealing
 * uses now. An existing key file is never replaced: VELTAMOR_E_OTHER, as for a name that
 * cannot name a key (1 to 40 bytes, no "/", not "." or "..") or a length beyond the largest
 * key. */
VELTAMOR_API int32_t veltamor_make_key_file(const char *key_folder, const char *name, int32_t year,
                                            uint32_t key_length);

/* Seals `length` bytes of local text (lines ended by "\n"; text may be NULL when length is 0)
 * for `user` with the keys of the current year, the recipient block of to, cc and bcc and the
 * free text `params` after it (each NULL for empty). *sealed receives the sealed text: the key
 * comment lines, an empty line and the armour, as veltamor_seal_file writes it;
 * *sealed_length (optional) its length. A sealed text longer than 2147483647 bytes, which no
 * reader takes, is refused before any key byte is used (VELTAMOR_E_FRAME_TOO_LONG). */
VELTAMOR_API int32_t veltamor_seal_text(const char *text, size_t length, const char *user,
                                        const char *key_folder, const char *to, const char *cc,
                                        const char *bcc, const char *params, char **sealed,
                                        size_t *sealed_length);

/* Opens `length` bytes of a sealed text (anything before its armour is skipped). *text
 * receives the body in local text, *text_length (optional) its length; *recipients (optional)
 * the recipient block as the message carries it ("#DESTBEGIN#to,cc,bcc#DESTEND#", "" when it
 * carries none); *params (optional) the text after that block. */
VELTAMOR_API int32_t veltamor_open_text(const char *sealed, size_t length, const char *key_folder,
                                        char **text, size_t *text_length, char **recipients,
                                        char **params, int *authenticated);

/* Seals `length` bytes (data may be NULL when length is 0) for `user` into *sealed, a block of
 * length + 448 bytes, its length in *sealed_length. */
VELTAMOR_API int32_t veltamor_seal_binary(const unsigned char *data, size_t length,
                                          const char *user, const char *key_folder,
                                          unsigned char **sealed, size_t *sealed_length);

/* Opens a sealed block (left as it is) into *data, its length in *data_length. */
VELTAMOR_API int32_t veltamor_open_binary(const unsigned char *sealed, size_t length,
                                          const char *key_folder, unsigned char **data,
                                          size_t *data_length, int *authenticated);

/* Seals the file `source` into `target`: a sealed text when `text` is nonzero (no recipients),
 * a sealed binary block otherwise. Files are streamed; the target is written beside its place
 * and renamed over it once whole: a failure leaves no target and an old one as it was, and a
 * target that is a link, a folder, a FIFO or a device is refused (VELTAMOR_E_OTHER). */
VELTAMOR_API int32_t veltamor_seal_file(const char *source, const char *target, const char *user,
                                        const char *key_folder, int text);

/* Opens the sealed file `source` into `target` (a sealed text into its body in local text when
 * `text` is nonzero; a binary block byte for byte otherwise), as veltamor_seal_file writes. */
VELTAMOR_API int32_t veltamor_open_file(const char *source, const char *target,
                                        const char *key_folder, int text, int *authenticated);

/* Packs `count` files into the attachment container `target` (replaced when it exists), each
 * under its base name, LZO-compressed when `lzo` is nonzero; sender and recipient (NULL for
 * empty) are stored with it. Files of one base name are refused (VELTAMOR_E_OTHER). */
VELTAMOR_API int32_t veltamor_pack(const char *const *files, size_t count, const char *target,
                                   int lzo, const char *sender, const char *recipient);

/* Unpacks every entry of a container into `folder` (NULL or "" for the current folder), never
 * replacing a file: everything is checked first, and a failure removes what was written. */
VELTAMOR_API int32_t veltamor_unpack(const char *container, const char *folder);

#ifdef __cplusplus
}
#endif

#endif
