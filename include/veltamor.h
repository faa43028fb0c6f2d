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

#endif
