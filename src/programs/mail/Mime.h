// GMime as the mail code uses it: references released on their own, files as streams, a private
// folder of temporary files.
#ifndef VELTAMOR_MAIL_MIME_H
#define VELTAMOR_MAIL_MIME_H

#include <gmime/gmime.h>

#include <memory>
#include <string>

namespace veltamor::mail {

// Starts GMime once per process.
void StartMime();

struct Unref {
    void operator()(void *object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
// A reference to a GObject, released with it.
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// A stream reading `path` (null when it cannot be opened: errno).
Ref<GMimeStream> ReadingStream(const std::string &path);
// A stream writing the new file `path` (owner-only; null when it exists or cannot be made).
Ref<GMimeStream> WritingStream(const std::string &path);
// Parses a message from `stream`; its parts' contents stay in the stream, which must outlive
// the message. Null when the stream holds no message.
Ref<GMimeMessage> ParseMessage(GMimeStream *stream);
// Writes `object` (headers and content) to the new file `path`; false on failure.
bool WriteObject(GMimeObject *object, const std::string &path);
// Writes the decoded content of `part` to the new file `path`; false on failure.
bool WriteContent(GMimePart *part, const std::string &path);
// Makes the file at `path` the decoded content of `part`; false when it cannot be read.
bool SetContent(GMimePart *part, const std::string &path);

// Leaves the content of `part` out: empty, its headers (and transfer encoding) kept.
void LeaveOutContent(GMimePart *part);

// A header's value without its folding and surrounding white space.
std::string Unfolded(const char *value);

// A private folder (owner-only) of temporary files, removed with what it holds: under TMPDIR
// when it is set, else in memory ($XDG_RUNTIME_DIR, /dev/shm) when it can be, else in /tmp.
class ScratchFolder {
  public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    // The path of `name` in the folder, made on first use; "" when it cannot be made (errno).
    std::string Path(const std::string &name);

  private:
    std::string folder_;
};

}  // namespace veltamor::mail

#endif
