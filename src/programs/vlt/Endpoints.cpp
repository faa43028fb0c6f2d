// Where seal, open, seal-binary and open-binary read and write: the files named on the command
// line (several in one run), or standard input and standard output. Standard input is copied
// first into a private folder of temporary files (a sealing must know its length before it
// begins); an output for standard output is made there too and copied out only once it is
// whole and every check held, so a failed opening writes nothing to standard output either.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "mail/Mime.h"
#include "platform/Files.h"
#include "vlt/Vlt.h"

namespace vlt {

namespace {

// Copies standard input into a new file at `path`; 0 or the system's error.
int CopyStandardInput(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = veltamor::CopyAll(STDIN_FILENO, fd);
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

bool Endpoints::Deliver() const {
    if (!toStandardOutput) return true;
    std::fflush(stdout);
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : veltamor::CopyAll(fd, STDOUT_FILENO);
    if (fd >= 0) ::close(fd);
    if (error == 0) return true;
    Fail("-", "cannot write standard output: " + SystemWords(error), kOtherErr);
    return false;
}

int ForEachInput(const Command &command, const Arguments &args, const std::string &suffix,
                 OneInput run) {
    std::vector<std::string> inputs = args.operands;
    if (args.Has("source")) inputs.insert(inputs.begin(), args.Value("source"));
    if (inputs.empty()) inputs.push_back("-");
    const bool named = args.Has("output");
    if (named && inputs.size() > 1) {
        return UsageError(command, "-o names the output of one input: give one input with it");
    }
    int status = 0;
    for (const std::string &input : inputs) {
        veltamor::mail::ScratchFolder scratch;
        Endpoints files;
        files.shownSource = input;
        files.replace = args.Has("force");
        std::string output = args.Value("output");
        if (!named && (input == "-" || suffix == "-")) {
            output = "-";
        } else if (!named && suffix.empty()) {
            // open-binary: the sealed file's name without ".vlb".
            if (input.size() <= 4 || !EndsWith(input, ".vlb")) {
                const int failed = Fail(input,
                                        "the opened file is named after the sealed one "
                                        "without its \".vlb\": give -o TARGET",
                                        kOtherErr);
                if (status == 0) status = failed;
                continue;
            }
            output = input.substr(0, input.size() - 4);
        } else if (!named) {
            output = input + suffix;
        }
        files.shownTarget = output;
        files.source = input;
        files.target = output;
        if (input == "-") {
            files.source = scratch.Path("input");
            const int error = files.source.empty() ? errno : CopyStandardInput(files.source);
            if (error != 0) {
                const int failed =
                    Fail("-", "cannot read standard input: " + SystemWords(error), kOtherErr);
                if (status == 0) status = failed;
                continue;
            }
        }
        if (output == "-") {
            files.target = scratch.Path("output");
            files.replace = true;
            files.toStandardOutput = true;
        }
        const int one = run(args, files);
        if (one != 0 && status == 0) status = one;
    }
    return status;
}

}  // namespace vlt
