#include "platform/whole_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "platform/fault_seam.h"
#include "platform/native.h"

namespace {

// Sizes the stack buffers of read_back and read_descriptor, so raising it costs that much stack in
// each.
constexpr std::size_t read_chunk = 1 << 16;
// Writes go out in pieces of this size, so that a write that fails part-way is one that the
// fault seam can name.
constexpr std::size_t write_chunk = 1 << 16;
// Temporary files of a replacement are named so, in the folder of the file they replace.
constexpr const char* temporary_prefix = ".quilx-";

// Callers take 0 for success, so a failed call that left errno at 0 is reported as EIO. It must
// run straight after the failing call, before another call can change errno.
int last_error()
{
    return errno != 0 ? errno : EIO;
}

// How write_all writes: from offset 0 on (a regular file written in place), from where the file
// stands (a new file), or into a FIFO or device, where a stop ends a write that waits.
enum class WriteWay { positioned, sequential, into_stream };

// Writes all bytes, in as many calls as the system needs.
int write_all(int fd, std::span<const std::uint8_t> bytes, WriteWay way)
{
    // Counts the bytes written so far and doubles as the file offset of a positioned write. For
    // 150000 bytes that the system takes whole, the pieces are 65536, 65536 and 18928; for no
    // bytes the loop is skipped and the result is 0.
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t piece = std::min(bytes.size() - done, write_chunk);
        if (std::optional<int> fault = injected_fault(FaultPoint::write)) {
            return *fault;
        }
        // Only the positioned way passes an offset; the other two go on from where the descriptor
        // stands. The call may take fewer bytes than asked, and the next round then starts at the
        // first one not taken.
        long long n = way == WriteWay::positioned  ? native::write_some_at(fd, bytes.data() + done, piece, done)
                      : way == WriteWay::sequential ? native::write_some(fd, bytes.data() + done, piece)
                                                    : native::write_some_while_held(fd, bytes.data() + done, piece);
        if (n < 0) {
            return last_error();
        }
        // A write that takes nothing and gives no error would keep this loop going for ever.
        if (n == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Returns the injected fault or the result of native::sync, which the callers store as the error
// of the write.
int sync_descriptor(int fd)
{
    if (std::optional<int> fault = injected_fault(FaultPoint::sync)) {
        return *fault;
    }
    return native::sync(fd);
}

// Reads the file back and compares it with bytes, a piece at a time.
WriteResult read_back(const std::string& path, std::span<const std::uint8_t> bytes)
{
    WriteResult result;
    int fd = native::open_for_reading(path);
    if (fd < 0) {
        result.error = last_error();
        return result;
    }
    std::array<std::uint8_t, read_chunk> piece{};
    std::size_t compared = 0;
    for (;;) {
        long long n = native::read_some(fd, piece.data(), piece.size());
        if (n < 0) {
            result.error = last_error();
            break;
        }
        std::size_t got = static_cast<std::size_t>(n);
        // The length test comes first because it keeps std::equal from running past the end of
        // bytes when the file is longer than what was written. compared never exceeds
        // bytes.size(), so the subtraction cannot wrap.
        if (got > bytes.size() - compared ||
            !std::equal(piece.begin(), piece.begin() + n, bytes.begin() + static_cast<std::ptrdiff_t>(compared))) {
            result.mismatch = true;
            break;
        }
        compared += got;
        // At the end of the file everything must have been compared: 60 bytes found where 100 were
        // written is a mismatch, though those 60 agree.
        if (got == 0) {
            result.mismatch = compared != bytes.size();
            break;
        }
    }
    native::close(fd);
    // The fault shows up as a mismatch, not as an errno value, and only after a reading that had
    // no error of its own.
    if (result.error == 0 && injected_fault(FaultPoint::read_back).has_value()) {
        result.mismatch = true;
    }
    return result;
}

// Closes and removes whatever is still there and marks both as gone, so a second call does
// nothing. A caller whose rename succeeded clears path first, since that name no longer exists.
void discard_temporary(native::NewFile& temporary)
{
    if (temporary.fd >= 0) {
        native::close(temporary.fd);
        temporary.fd = -1;
    }
    if (!temporary.path.empty()) {
        native::remove(temporary.path);
        temporary.path.clear();
    }
}

// The choice decides whether the temporary file is synced before the rename and its directory
// after it.
enum class Durability { synced, plain };

// Writes (and for a synced file syncs) and closes the temporary file, then reads it back.
WriteResult fill_temporary(native::NewFile& temporary, std::span<const std::uint8_t> bytes, Durability durability)
{
    WriteResult result;
    result.error = write_all(temporary.fd, bytes, WriteWay::sequential);
    if (result.error == 0 && durability == Durability::synced) {
        result.error = sync_descriptor(temporary.fd);
    }
    // The file is closed after a failed write too. fd is set to -1 at once so that
    // discard_temporary does not close the same number again, and a close error counts only when
    // nothing failed before it.
    int closed = native::close(temporary.fd);
    temporary.fd = -1;
    if (result.error == 0) {
        result.error = closed;
    }
    if (result.error != 0) {
        return result;
    }
    // Reading back happens while the bytes are still under the temporary name, so a mismatch is
    // found before the target has been touched.
    return read_back(temporary.path, bytes);
}

// The fault is asked for before the rename, so an injected failure leaves the target as it was.
int rename_over(const std::string& from, const std::string& to)
{
    if (std::optional<int> fault = injected_fault(FaultPoint::rename)) {
        return *fault;
    }
    return native::rename_over(from, to);
}

// Gives the temporary file the permissions, owner and extended attributes (a POSIX ACL among
// them) of the file it replaces; 0 or an errno value when one of them cannot be given.
int take_access(const native::NewFile& temporary, const std::string& target, const native::FileStatus* old)
{
    // Permissions are settled for a new file as well, with old null; attributes are copied only
    // when there is an old file to take them from.
    int error = native::take_permissions(temporary.fd, old);
    if (error == 0 && old != nullptr) {
        if (std::optional<int> fault = injected_fault(FaultPoint::attributes)) {
            return *fault;
        }
        error = native::take_attributes(temporary.fd, target);
    }
    return error;
}

// What a replacement by rename came to: done, failed (result), or refused before the target was
// touched because the new file could not get the old one's access (owner, ACL, attributes) or the
// folder refused the rename (a sticky folder); the bytes are then to be written in place.
struct RenameAttempt {
    WriteResult result;
    // Look at this before result: when the access could not be given, nothing was written and
    // result still says ok.
    bool refused = false;
};

// Works in a fixed order: create, give access, fill and read back, check for a stop, rename, sync
// the directory. old is null for a target that does not exist, and refused then stays false, so
// the caller needs no second way of writing.
RenameAttempt replace_by_rename(const std::string& target, std::span<const std::uint8_t> bytes,
                                const native::FileStatus* old, Durability durability)
{
    RenameAttempt attempt;
    WriteResult& result = attempt.result;
    native::hold_stop_requests();
    native::NewFile temporary = native::create_unique_file(native::directory_of(target), temporary_prefix);
    if (temporary.fd < 0) {
        result.error = temporary.error;
        native::release_stop_requests();
        return attempt;
    }
    // A new file that cannot get the usual permissions keeps mkstemp's private ones.
    attempt.refused = take_access(temporary, target, old) != 0 && old != nullptr;
    if (!attempt.refused) {
        result = fill_temporary(temporary, bytes, durability);
        // This is the last point at which a stop can leave the old file in place. It is asked only
        // after a good fill, so that EINTR does not cover an earlier error.
        if (result.ok() && native::stop_request_pending()) {
            result.error = EINTR;
        }
        if (result.ok()) {
            result.error = rename_over(temporary.path, target);
            // With an old file these two errors mean that writing in place may still work. For a
            // new file there is nothing to fall back on, and the error stays in result.
            attempt.refused = old != nullptr && (result.error == EPERM || result.error == EACCES);
        }
    }
    // Both tests are needed, because a refusal by take_access leaves result at its ok default and
    // the temporary file would otherwise stay behind.
    if (result.ok() && !attempt.refused) {
        temporary.path.clear();
        if (durability == Durability::synced) {
            // The rename is a change to the directory, so syncing the file alone does not put the
            // new name on disk.
            native::sync_directory(native::directory_of(target));
        }
    } else {
        discard_temporary(temporary);
    }
    native::release_stop_requests();
    return attempt;
}

WriteResult write_in_place(const std::string& target, std::span<const std::uint8_t> bytes, bool regular)
{
    WriteResult result;
    native::hold_stop_requests();
    int fd = regular ? native::open_for_writing(target, false) : native::open_for_writing_while_held(target);
    if (fd < 0) {
        result.error = last_error();
        native::release_stop_requests();
        return result;
    }
    result.error = write_all(fd, bytes, regular ? WriteWay::positioned : WriteWay::into_stream);
    if (result.error == 0 && regular) {
        result.error = native::truncate(fd, bytes.size());
    }
    if (result.error == 0 && regular) {
        result.error = sync_descriptor(fd);
    }
    int closed = native::close(fd);
    if (result.error == 0) {
        result.error = closed;
    }
    if (result.ok() && regular) {
        result = read_back(target, bytes);
    }
    result.in_place = true;
    native::release_stop_requests();
    return result;
}

// Writes what produce gives to fd through a buffer of write_chunk bytes; 0, an errno value, or
// ECANCELED when produce gave up.
int fill_from_pieces(int fd, const PieceProducer& produce)
{
    std::vector<std::uint8_t> buffer;
    // The sink never lets the buffer grow past write_chunk, so this one reservation serves the
    // whole run.
    buffer.reserve(write_chunk);
    int error = 0;
    // Leaves its outcome in error, which outlives the call, and empties the buffer whether or not
    // the write worked.
    auto flush = [&] {
        error = write_all(fd, buffer, WriteWay::sequential);
        buffer.clear();
        return error == 0;
    };
    PieceSink sink = [&](std::span<const std::uint8_t> piece) {
        while (!piece.empty()) {
            // A full buffer is flushed before the next round, so at least one byte is taken each
            // time and the loop ends. With 10000 bytes waiting, a piece of 100000 gives 55536 to
            // fill the buffer and 44464 that wait after the flush.
            std::size_t taken = std::min(piece.size(), write_chunk - buffer.size());
            buffer.insert(buffer.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
            piece = piece.subspan(taken);
            if (buffer.size() == write_chunk && !flush()) {
                return false;
            }
        }
        return true;
    };
    bool completed = produce(sink);
    // The last, partly filled buffer is written only when produce completed.
    if (error == 0 && completed) {
        flush();
    }
    // A write error goes before ECANCELED, because produce also returns false when the sink told
    // it to stop.
    return error != 0 ? error : completed ? 0 : ECANCELED;
}

WriteResult pieces_in_place(const std::string& target, const PieceProducer& produce)
{
    WriteResult result;
    int fd = native::open_for_writing(target, true);
    if (fd < 0) {
        result.error = last_error();
        return result;
    }
    result.error = fill_from_pieces(fd, produce);
    int closed = native::close(fd);
    if (result.error == 0) {
        result.error = closed;
    }
    return result;
}

// Creating and renaming files needs write access to the folder, which is a separate question from
// access to the file.
bool directory_writable(const std::string& path)
{
    return native::may_write(native::directory_of(path));
}

// Serves both the path reader and the lock reader and leaves the descriptor open for its owner.
// Whatever is neither directory, regular file nor device, such as a FIFO, passes the checks with
// size 0 and is read until it ends.
WholeFile read_descriptor(int fd, std::uint64_t size_limit, bool devices_read)
{
    WholeFile file;
    native::FileStatus status;
    file.error = native::status_of_descriptor(fd, status);
    if (file.error != 0) {
        return file;
    }
    if (status.kind == native::FileKind::directory) {
        file.error = EISDIR;
    } else if (status.kind == native::FileKind::regular) {
        file.size = status.size;
        file.too_large = file.size > size_limit;
    } else if (status.kind == native::FileKind::device) {
        // A device that gives no size, or that the caller did not ask for, ends up with size 0 and
        // is refused.
        file.size = devices_read ? native::device_size(fd) : 0;
        file.device = file.size == 0;
        file.too_large = file.size > size_limit;
    }
    if (file.error != 0 || file.too_large || file.device) {
        return file;
    }
    // A descriptor held by a lock may already have been read, so reading starts over. A FIFO
    // cannot seek, and its failure here is ignored.
    if (!native::seek_to_start(fd) && status.kind == native::FileKind::regular) {
        file.error = last_error();
        return file;
    }
    // Read straight into the bytes as many as the file holds now, then in pieces whatever a
    // file that grows, a FIFO or a device still gives.
    file.bytes.resize(static_cast<std::size_t>(file.size));
    std::size_t filled = 0;
    std::array<std::uint8_t, read_chunk> piece{};
    for (;;) {
        // True until the expected size is filled; from then on filled equals bytes.size() and each
        // read goes through piece. A regular file that did not change gets one more read there,
        // which finds the end.
        bool into_bytes = filled < file.bytes.size();
        std::uint8_t* to = into_bytes ? file.bytes.data() + filled : piece.data();
        std::size_t room = into_bytes ? file.bytes.size() - filled : piece.size();
        long long n = native::read_some(fd, to, room);
        if (n < 0) {
            file.error = last_error();
            break;
        }
        if (n == 0) {
            break;
        }
        if (!into_bytes) {
            // Only bytes beyond the expected size need this test, since that size was checked
            // above. With a limit of 100, a FIFO that gives 80 and then 30 is refused with size
            // 100, while exactly 100 bytes are accepted.
            if (filled + static_cast<std::uint64_t>(n) > size_limit) {
                file.too_large = true;
                file.size_is_least = true;
                file.size = size_limit;
                file.bytes.clear();
                file.bytes.shrink_to_fit();
                return file;
            }
            file.bytes.insert(file.bytes.end(), piece.begin(), piece.begin() + n);
        }
        filled += static_cast<std::size_t>(n);
    }
    // A file that shrank while being read gives fewer bytes than its status promised: 60 of 100
    // leaves 60 in bytes, and size stays at 100. One that grew to 130 has size 130.
    file.bytes.resize(std::min(filled, file.bytes.size()));
    file.size = std::max<std::uint64_t>(file.size, file.bytes.size());
    return file;
}

// Compares the open file with the one the path names now. If either status cannot be had, for
// instance because the path is gone, the answer is false.
bool names_same_file(int fd, const std::string& path)
{
    native::FileStatus held;
    native::FileStatus named;
    return native::status_of_descriptor(fd, held) == 0 && native::status_of_path(path, named) == 0 &&
           held.identity == named.identity;
}

}  // namespace

std::string system_error_text(int error)
{
    return native::error_text(error);
}

PathKind path_kind(const std::string& path)
{
    native::FileStatus status;
    // Every failure to get the status counts as missing, not only an absent file.
    if (native::status_of_path(path, status) != 0) {
        return PathKind::missing;
    }
    switch (status.kind) {
    case native::FileKind::regular:
        return PathKind::regular;
    case native::FileKind::directory:
        return PathKind::directory;
    case native::FileKind::missing:
        return PathKind::missing;
    default:
        return PathKind::other;
    }
}

bool is_symbolic_link(const std::string& path)
{
    return native::is_symbolic_link(path);
}

WholeFile read_whole_file(const std::string& path, std::uint64_t size_limit)
{
    int fd = path.empty() ? -1 : native::open_for_reading(path);
    if (fd < 0) {
        WholeFile file;
        file.error = path.empty() ? ENOENT : last_error();
        return file;
    }
    WholeFile file = read_descriptor(fd, size_limit, false);
    native::close(fd);
    return file;
}

std::string file_size_words(const WholeFile& file)
{
    return (file.size_is_least ? "more than " : "") + std::to_string(file.size) + " bytes";
}

std::string read_failure_text(const WholeFile& file)
{
    // A refused device and a file that is too large both leave error at 0, so they must be tested
    // before it.
    if (file.device) {
        return "it is a device, not a file";
    }
    if (file.too_large) {
        return "it is too large (" + file_size_words(file) + ")";
    }
    return file.error != 0 ? system_error_text(file.error) : std::string();
}

WholeFile read_locked_file(const FileLock& lock, std::uint64_t size_limit)
{
    return read_descriptor(lock.fd, size_limit, true);
}

// Ends in one of three states: error set, busy set, or an open descriptor that the caller must
// hand to release_file_lock.
FileLock lock_file_for_edit(const std::string& path, int wait_ms)
{
    constexpr int retry_ms = 20;
    FileLock lock;
    // waited counts the sleeps only. With wait_ms 50 there are attempts after 0, 20, 40 and 60 ms
    // before the lock is called busy; with 0 there is a single attempt.
    for (int waited = 0;;) {
        lock.fd = native::open_for_lock(path);
        if (lock.fd < 0) {
            lock.error = last_error();
            return lock;
        }
        native::LockAttempt attempt = native::try_lock(lock.fd);
        if (attempt == native::LockAttempt::unsupported) {
            return lock;  // a file system without locks: the edit goes on unlocked
        }
        // Another run may rename a new file over path between the open and the lock. The lock then
        // sits on a file that the path no longer names, so it is dropped and path is opened again.
        if (attempt == native::LockAttempt::locked && names_same_file(lock.fd, path)) {
            return lock;
        }
        native::close_lock(lock.fd);
        lock.fd = -1;
        if (waited >= wait_ms) {
            lock.busy = true;
            return lock;
        }
        native::sleep_milliseconds(retry_ms);
        waited += retry_ms;
    }
}

void release_file_lock(FileLock& lock)
{
    if (lock.fd >= 0) {
        native::close_lock(lock.fd);
        lock.fd = -1;
    }
}

// Meant for a result that is not ok: with error 0 it gives the read-back text without looking at
// mismatch.
std::string write_failure_text(const WriteResult& result)
{
    if (result.error != 0) {
        return system_error_text(result.error);
    }
    return "the bytes read back differ from those written";
}

WriteResult write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes)
{
    PathKind kind = path_kind(path);
    if (kind == PathKind::other) {
        return write_in_place(path, bytes, false);
    }
    if (kind == PathKind::directory) {
        return WriteResult{EISDIR, false};
    }
    native::FileStatus status;
    bool exists = native::status_of_path(path, status) == 0;
    // Renaming over a symbolic link would replace the link, so the rename is aimed at the file
    // behind it.
    std::string target = exists ? native::resolved_path(path) : path;
    RenameAttempt attempt = replace_by_rename(target, bytes, exists ? &status : nullptr, Durability::plain);
    return attempt.refused ? write_in_place(target, bytes, true) : attempt.result;
}

// produce can be called twice: when the rename is refused after the temporary file was filled,
// pieces_in_place runs it again from the start. It must therefore be able to give the same pieces
// anew.
WriteResult write_file_from_pieces(const std::string& path, const PieceProducer& produce)
{
    PathKind kind = path_kind(path);
    if (kind == PathKind::other) {
        return pieces_in_place(path, produce);
    }
    if (kind == PathKind::directory) {
        return WriteResult{EISDIR, false};
    }
    native::FileStatus status;
    bool exists = native::status_of_path(path, status) == 0;
    std::string target = exists ? native::resolved_path(path) : path;
    native::NewFile temporary = native::create_unique_file(native::directory_of(target), temporary_prefix);
    if (temporary.fd < 0) {
        return WriteResult{temporary.error, false};
    }
    // Stop requests are not held here, where produce may run for long; the name is registered for
    // removal instead.
    native::remove_on_stop(temporary.path);
    // The temporary file goes however this ends, also when produce cannot get memory.
    struct Discard {
        native::NewFile& file;
        ~Discard()
        {
            discard_temporary(file);
            native::remove_on_stop("");
        }
    } discard{temporary};
    WriteResult result;
    bool refused = take_access(temporary, target, exists ? &status : nullptr) != 0 && exists;
    if (!refused) {
        result.error = fill_from_pieces(temporary.fd, produce);
        int closed = native::close(temporary.fd);
        temporary.fd = -1;
        if (result.error == 0) {
            result.error = closed;
        }
        if (result.error == 0) {
            result.error = rename_over(temporary.path, target);
            refused = exists && (result.error == EPERM || result.error == EACCES);
        }
    }
    if (result.ok() && !refused) {
        // With the name cleared, the destructor of discard has nothing left to remove.
        temporary.path.clear();
    }
    if (refused) {
        discard_temporary(temporary);
        return pieces_in_place(target, produce);
    }
    return result;
}

WriteResult commit_file_contents(const std::string& path, std::span<const std::uint8_t> bytes)
{
    if (path_kind(path) == PathKind::missing) {
        return replace_by_rename(path, bytes, nullptr, Durability::synced).result;
    }
    std::string target = native::resolved_path(path);
    native::FileStatus status;
    if (int error = native::status_of_path(target, status); error != 0) {
        return WriteResult{error, false};
    }
    if (!native::may_write(target)) {
        return WriteResult{last_error(), false};  // a file the user may not write is never replaced
    }
    bool regular = status.kind == native::FileKind::regular;
    if (!regular || status.links > 1 || !directory_writable(target)) {
        return write_in_place(target, bytes, regular);
    }
    RenameAttempt attempt = replace_by_rename(target, bytes, &status, Durability::synced);
    return attempt.refused ? write_in_place(target, bytes, true) : attempt.result;
}

std::vector<std::string> leftover_temporaries(const std::string& path)
{
    constexpr std::size_t unique_characters = 6;  // those mkstemp puts behind the prefix
    std::string folder = native::directory_of(native::resolved_path(path));
    std::vector<std::string> left;
    for (const std::string& name : native::folder_names(folder)) {
        std::string_view prefix = temporary_prefix;
        if (name.size() != prefix.size() + unique_characters || !name.starts_with(prefix)) {
            continue;
        }
        std::string found = native::path_in(folder, name);
        if (path_kind(found) == PathKind::regular) {
            left.push_back(found);
        }
    }
    std::sort(left.begin(), left.end());
    return left;
}

bool remove_path(const std::string& path)
{
    return native::remove(path);
}

bool same_file(const std::string& a, const std::string& b)
{
    native::FileStatus first;
    native::FileStatus second;
    // If either path has no status the texts decide, so an existing file and a missing one under
    // different names are not the same.
    if (native::status_of_path(a, first) != 0 || native::status_of_path(b, second) != 0) {
        return a == b;
    }
    return first.identity == second.identity;
}
