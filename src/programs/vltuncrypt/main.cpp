// vltuncrypt: opens one sealed e-mail body file.
//
//   vltuncrypt -s sealedfile [-k keyfolder/]
//
// Writes the body to "<sealedfile>.txt". The exit status is the driver's result code (its low
// eight bits: 0 success, 255 kOtherErr, 251 KeyNotFoundErr, ...). Without arguments it prints
// its usage text and exits with 0.
#include <cstdio>
#include <cstring>

#include "platform/Process.h"
#include "veltamor.h"
#include "vltuncrypt/OptionParser.h"

namespace {

constexpr size_t kValueBuffer = 2048;

// Copies an option value into its buffer; false when it does not fit.
bool CopyValue(const char *value, char (&buffer)[kValueBuffer]) {
    const size_t n = std::strlen(value);
    if (n >= kValueBuffer) return false;
    std::memcpy(buffer, value, n + 1);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    (void)veltamor::DisableCoreDumps();
    char sourcePath[kValueBuffer] = "";
    char keyFolderPath[kValueBuffer] = "";
    bool argumentsSeen = false;
    bool valueTooLong = false;

    vltopt::OptionParser parser(argc, argv, "s:k:");
    for (;;) {
        const char *value = nullptr;
        const int32_t code = parser.getopt(&value);
        if (code == -1 && value == nullptr) break;
        argumentsSeen = true;
        switch (code) {
            case 's':
                valueTooLong |= !CopyValue(value, sourcePath);
                break;
            case 'k':
                valueTooLong |= !CopyValue(value, keyFolderPath);
                break;
            case -1:
                std::printf("\n%s\n", value);
                break;
            case '?':
                std::printf("\nWrong choice\n");
                break;
            default:
                break;
        }
    }

    if (!argumentsSeen) {
        std::printf("Veltamor : decryptage de documents texte de type corps email\n");
        std::printf("(c) Veltamor - ouverture des messages scelles - v1.0\n");
        std::printf("usage : vltuncrypt -s fichiersource [-k cheminclefs]\n");
        return 0;
    }
    // Values that do not fit their buffers are refused before any file is touched (the driver
    // refuses the paths it cannot serve itself).
    if (valueTooLong) return 255;  // kOtherErr
    return decrypter2(sourcePath, keyFolderPath, 0) & 0xFF;
}
