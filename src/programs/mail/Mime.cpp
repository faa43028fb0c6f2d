/*
 * Wraps GMime for the mail code: a once-only library start, file descriptors turned into GMime
 * file streams, parsing that leaves part contents in the source stream, writing whole objects or
 * decoded part contents to new owner-only files, replacing or emptying a part's content, unfolding
 * header values, and a temporary folder made on first use. Every written file must not exist yet,
 * so writers take fresh paths such as those from ScratchFolder::Path. The stream given to
 * ParseMessage has to stay alive while the message is used.
 */
#include "mail/Mime.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace veltamor::mail {

void StartMime() {
    // call_once makes repeated or concurrent calls start GMime a single time.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

Ref<GMimeStream> ReadingStream(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return Ref<GMimeStream>(g_mime_stream_fs_new(fd));  // the stream closes it
}

Ref<GMimeStream> WritingStream(const std::string &path) {
    // O_EXCL with O_NOFOLLOW fails on any existing name, a symbolic link included, and 0600 keeps
    // the file owner-only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return Ref<GMimeStream>(g_mime_stream_fs_new(fd));
}

Ref<GMimeMessage> ParseMessage(GMimeStream *stream) {
    Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    // Persist mode leaves part contents as ranges of the stream instead of loading them, which is
    // why the stream must outlive the message.
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    return Ref<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

namespace {

bool Flushed(GMimeStream *stream, ssize_t written) {
    // A negative count means the write failed, and the flush must also succeed before the bytes
    // count as in the file.
    return written >= 0 && g_mime_stream_flush(stream) == 0;
}

}  // namespace

bool WriteObject(GMimeObject *object, const std::string &path) {
    Ref<GMimeStream> out = WritingStream(path);
    return out && Flushed(out.get(), g_mime_object_write_to_stream(object, nullptr, out.get()));
}

bool WriteContent(GMimePart *part, const std::string &path) {
    Ref<GMimeStream> out = WritingStream(path);
    if (!out) return false;
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    const ssize_t written =
        content == nullptr ? 0 : g_mime_data_wrapper_write_to_stream(content, out.get());
    return Flushed(out.get(), written);
}

bool SetContent(GMimePart *part, const std::string &path) {
    Ref<GMimeStream> in = ReadingStream(path);
    if (!in) return false;
    Ref<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(in.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
    return true;
}

void LeaveOutContent(GMimePart *part) {
    // An empty memory stream gives the part zero bytes of content while its headers stay as they
    // were.
    Ref<GMimeStream> none(g_mime_stream_mem_new());
    Ref<GMimeDataWrapper> empty(
        g_mime_data_wrapper_new_with_stream(none.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, empty.get());
}

std::string Unfolded(const char *value) {
    std::string text;
    if (value == nullptr) return text;
    for (const char *c = value; *c != '\0'; ++c) {
        // For example "\r\n\tSome  text " becomes " Some  text " here and "Some  text" after
        // trimming; inner runs of spaces are kept.
        if (*c == '\r' || *c == '\n') continue;
        text += *c == '\t' ? ' ' : *c;
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

ScratchFolder::~ScratchFolder() {
    if (folder_.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind.
    std::filesystem::remove_all(folder_, ignored);
}

std::string ScratchFolder::Path(const std::string &name) {
    if (folder_.empty()) {
        // TMPDIR when it is set; else a folder in memory, so that plain text does not reach a
        // disk: the user's runtime folder, /dev/shm; else /tmp.
        const char *tmp = ::getenv("TMPDIR");
        const char *runtime = ::getenv("XDG_RUNTIME_DIR");
        // With TMPDIR unset and XDG_RUNTIME_DIR set the order is the runtime folder, /dev/shm,
        // /tmp; with TMPDIR set it is TMPDIR, then /tmp; empty entries are skipped.
        const std::string places[] = {tmp != nullptr ? tmp : "",
                                      tmp == nullptr && runtime != nullptr ? runtime : "",
                                      tmp == nullptr ? "/dev/shm" : "", "/tmp"};
        for (const std::string &place : places) {
            if (place.empty()) continue;
            std::string pattern = place + "/vlt-XXXXXX";
            // mkdtemp fills in the X's in place and makes the folder mode 0700; on failure the
            // next place is tried.
            if (::mkdtemp(pattern.data()) == nullptr) continue;
            folder_ = pattern;
            break;
        }
        // folder_ stays empty, so the next call tries every place again.
        if (folder_.empty()) return "";
    }
    return folder_ + "/" + name;
}

}  // namespace veltamor::mail
