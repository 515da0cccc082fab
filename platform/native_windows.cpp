// The host layer on Windows: Win32 calls behind C runtime descriptors in binary mode. Every
// file is opened so that other processes may read, write, rename and delete it meanwhile, as
// on POSIX systems; Win32 error codes become the errno values that the rest of the program uses.
#include "platform/native.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace native {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t stream_buffer_size = 4096;

struct ErrorMapping {
    DWORD code;
    int error;
};

constexpr ErrorMapping error_mappings[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},      {ERROR_PATH_NOT_FOUND, ENOENT},    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},         {ERROR_BAD_PATHNAME, ENOENT},      {ERROR_INVALID_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},       {ERROR_SHARING_VIOLATION, EACCES}, {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_CURRENT_DIRECTORY, EACCES},   {ERROR_FILE_EXISTS, EEXIST},       {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DISK_FULL, ENOSPC},           {ERROR_HANDLE_DISK_FULL, ENOSPC},  {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},   {ERROR_OUTOFMEMORY, ENOMEM},       {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_DIRECTORY, ENOTDIR},          {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_NOT_SAME_DEVICE, EXDEV},      {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_BROKEN_PIPE, EPIPE},          {ERROR_NO_DATA, EPIPE},            {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
};

// The words of the GNU C library for the errno values, so that a message reads the same on
// every host.
struct ErrorWords {
    int error;
    const char* words;
};

constexpr ErrorWords error_words[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "No such device or address"},
    {EBADF, "Bad file descriptor"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Invalid cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {ENAMETOOLONG, "File name too long"},
    {ENOTEMPTY, "Directory not empty"},
};

// The edit locks this process holds. Windows does not rename a file over one that is open, so
// the lock on a file is given up right before the finished file is renamed over it.
struct HeldLock {
    int fd;
    FileIdentity identity;
};

std::vector<HeldLock> held_locks;

// Stop requests of the console while a write is held (the handler runs on a thread of its own).
std::atomic<bool> stop_requested{false};
std::atomic<bool> holding_stops{false};

// The console's colours before the program changed them.
WORD console_attributes_at_start = 0x07;

int errno_of(DWORD code)
{
    for (const ErrorMapping& mapping : error_mappings) {
        if (mapping.code == code) {
            return mapping.error;
        }
    }
    return EIO;
}

// errno for the last Win32 error; also returned.
int take_last_error()
{
    errno = errno_of(GetLastError());
    return errno;
}

// Paths, arguments and the environment are UTF-8 inside the program and UTF-16 for Windows.
std::wstring wide(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string narrow(const wchar_t* text, int length)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool is_directory(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A descriptor over a handle; the handle is closed when no descriptor can be had.
int descriptor_of(HANDLE handle, int flags)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

int open_descriptor(const std::string& path, DWORD access, int flags)
{
    std::wstring name = wide(path);
    HANDLE handle = CreateFileW(name.c_str(), access, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Windows opens no folder as a file; POSIX would say what it is.
        bool folder = GetLastError() == ERROR_ACCESS_DENIED && is_directory(name);
        take_last_error();
        if (folder) {
            errno = EISDIR;
        }
        return -1;
    }
    return descriptor_of(handle, flags);
}

int status_of_handle(HANDLE handle, FileStatus& status)
{
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR) {
        status.kind = FileKind::device;
        return 0;
    }
    if (type == FILE_TYPE_PIPE) {
        status.kind = FileKind::other;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        return take_last_error();
    }
    bool folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.kind = folder ? FileKind::directory : FileKind::regular;
    status.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    status.links = information.nNumberOfLinks;
    status.identity = {information.dwVolumeSerialNumber,
                       (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    status.mode = information.dwFileAttributes;
    return 0;
}

// A handle for looking at a file or folder (no access to its bytes).
HANDLE open_for_query(const std::string& path)
{
    return CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Closes the locks held on the file at path; true when there was one.
bool give_up_locks_on(const std::string& path)
{
    FileStatus status;
    if (status_of_path(path, status) != 0) {
        return false;
    }
    bool given_up = false;
    for (auto lock = held_locks.begin(); lock != held_locks.end();) {
        if (lock->identity == status.identity) {
            _close(lock->fd);
            lock = held_locks.erase(lock);
            given_up = true;
        } else {
            ++lock;
        }
    }
    return given_up;
}

// The file a stop removes (remove_on_stop); the console handler runs on a thread of its own.
std::wstring removed_on_stop;
std::atomic<bool> removal_named{false};

BOOL WINAPI remove_on_console_event(DWORD)
{
    if (removal_named && !holding_stops) {
        DeleteFileW(removed_on_stop.c_str());
    }
    return FALSE;  // the next handler, the system's own, ends the program
}

BOOL WINAPI on_console_event(DWORD event)
{
    stop_requested = true;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: the write under way is let finish first.
        while (holding_stops) {
            Sleep(10);
        }
    }
    return TRUE;
}

}  // namespace

int open_for_reading(const std::string& path)
{
    return open_descriptor(path, GENERIC_READ, _O_RDONLY);
}

int open_for_writing(const std::string& path, bool truncate)
{
    int fd = open_descriptor(path, GENERIC_WRITE, _O_WRONLY);
    if (fd >= 0 && truncate && GetFileType(handle_of(fd)) == FILE_TYPE_DISK && _chsize_s(fd, 0) != 0) {
        int error = errno;
        _close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

long long read_some(int fd, void* buffer, std::size_t count)
{
    return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(count, INT_MAX)));
}

long long write_some(int fd, const void* buffer, std::size_t count)
{
    return _write(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(count, INT_MAX)));
}

long long write_some_at(int fd, const void* buffer, std::size_t count, std::uint64_t offset)
{
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) {
        return -1;
    }
    return write_some(fd, buffer, count);
}

bool seek_to_start(int fd)
{
    return _lseeki64(fd, 0, SEEK_SET) >= 0;
}

std::uint64_t device_size(int fd)
{
    long long end = _lseeki64(fd, 0, SEEK_END);
    _lseeki64(fd, 0, SEEK_SET);
    return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

int sync(int fd)
{
    return FlushFileBuffers(handle_of(fd)) ? 0 : take_last_error();
}

int truncate(int fd, std::uint64_t size)
{
    return _chsize_s(fd, static_cast<long long>(size));
}

int close(int fd)
{
    return _close(fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

int status_of_path(const std::string& path, FileStatus& status)
{
    status = {};
    if (path.empty()) {
        return ENOENT;
    }
    HANDLE handle = open_for_query(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return take_last_error();
    }
    int error = status_of_handle(handle, status);
    CloseHandle(handle);
    return error;
}

int status_of_descriptor(int fd, FileStatus& status)
{
    status = {};
    HANDLE handle = handle_of(fd);
    return handle == INVALID_HANDLE_VALUE ? EBADF : status_of_handle(handle, status);
}

bool is_symbolic_link(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

// A path that Windows gives in its verbatim form (\\?\C:\... or \\?\UNC\server\share\...) in
// the form a user knows and types (C:\... or \\server\share\...), where that form names the same
// file: shorter than MAX_PATH and left as it is by the system's parsing (no component that ends
// in a dot or a space, no device name such as NUL). The verbatim form otherwise.
std::wstring plain_path_of(const std::wstring& verbatim)
{
    const std::wstring prefix = L"\\\\?\\";
    const std::wstring network_prefix = prefix + L"UNC\\";
    std::wstring plain;
    if (verbatim.starts_with(network_prefix)) {
        plain = L"\\\\" + verbatim.substr(network_prefix.size());
    } else if (verbatim.starts_with(prefix) && verbatim.size() > prefix.size() + 1 &&
               verbatim[prefix.size() + 1] == L':') {
        plain = verbatim.substr(prefix.size());
    } else {
        return verbatim;
    }
    if (plain.size() >= MAX_PATH) {
        return verbatim;
    }
    std::vector<wchar_t> parsed(MAX_PATH);
    DWORD length = GetFullPathNameW(plain.c_str(), static_cast<DWORD>(parsed.size()), parsed.data(), nullptr);
    bool same = length == plain.size() && std::wstring(parsed.data(), length) == plain;
    return same ? plain : verbatim;
}

}  // namespace

std::string resolved_path(const std::string& path)
{
    HANDLE handle = open_for_query(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::vector<wchar_t> buffer(32768);
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= buffer.size()) {
        return path;
    }
    std::wstring resolved = plain_path_of(std::wstring(buffer.data(), length));
    return narrow(resolved.data(), static_cast<int>(resolved.size()));
}

std::string directory_of(const std::string& path)
{
    bool drive = path.size() >= 2 && path[1] == ':';
    std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        return drive ? path.substr(0, 2) : ".";
    }
    // The root of a drive or of the current drive keeps its separator.
    if (separator == 0 || (drive && separator == 2)) {
        return path.substr(0, separator + 1);
    }
    return path.substr(0, separator);
}

std::string path_in(const std::string& folder, const std::string& name)
{
    if (folder == ".") {
        return name;
    }
    bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/' || folder.back() == ':');
    return separated ? folder + name : folder + "\\" + name;
}

bool may_write(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        take_last_error();
        return false;
    }
    // The read-only attribute of a folder says nothing about the files in it.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

void sync_directory(const std::string&)
{
    // The rename is made with MOVEFILE_WRITE_THROUGH: it is on the disk when it returns.
}

namespace {

// Tries names of prefix and six characters in folder until create makes one that did not
// exist: create returns 0, EEXIST for a name that exists, or another errno value.
template <typename Create>
NewFile create_unique(const std::string& folder, const std::string& prefix, Create create)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string start = path_in(folder, prefix);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    std::uint64_t seed = static_cast<std::uint64_t>(counter.QuadPart) ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40);
    NewFile file;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = start;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            name += letters[(seed >> 33) % (sizeof letters - 1)];
        }
        file.error = create(name, file);
        if (file.error != EEXIST) {
            if (file.error == 0) {
                file.path = name;
            }
            return file;
        }
    }
    file.error = EEXIST;
    return file;
}

int error_of_creation()
{
    DWORD code = GetLastError();
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST : take_last_error();
}

}  // namespace

NewFile create_unique_file(const std::string& folder, const std::string& prefix)
{
    return create_unique(folder, prefix, [](const std::string& name, NewFile& file) {
        HANDLE handle = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return error_of_creation();
        }
        file.fd = descriptor_of(handle, _O_RDWR);
        return file.fd < 0 ? errno : 0;
    });
}

NewFile create_unique_folder(const std::string& parent, const std::string& prefix)
{
    return create_unique(parent, prefix, [](const std::string& name, NewFile&) {
        return CreateDirectoryW(wide(name).c_str(), nullptr) != 0 ? 0 : error_of_creation();
    });
}

int open_folder(const std::string& path, HeldFolder& folder)
{
    folder.fd = -1;
    folder.path = path;
    return is_directory(wide(path)) ? 0 : ENOTDIR;
}

void close_folder(HeldFolder&)
{
}

namespace {

std::string path_in_folder(const HeldFolder& folder, const std::string& name)
{
    return path_in(folder.path, name);
}

}  // namespace

int open_in_folder(const HeldFolder& folder, const std::string& name)
{
    HANDLE handle = CreateFileW(wide(path_in_folder(folder, name)).c_str(), GENERIC_READ, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        take_last_error();
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        errno = ELOOP;
        return -1;
    }
    return descriptor_of(handle, _O_RDONLY);
}

int create_in_folder(const HeldFolder& folder, const std::string& name)
{
    HANDLE handle = CreateFileW(wide(path_in_folder(folder, name)).c_str(), GENERIC_WRITE, share_all, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = error_of_creation();
        return -1;
    }
    return descriptor_of(handle, _O_WRONLY);
}

bool remove_in_folder(const HeldFolder& folder, const std::string& name)
{
    return DeleteFileW(wide(path_in_folder(folder, name)).c_str()) != 0;
}

int rename_between_folders(const HeldFolder& from, const std::string& from_name, const HeldFolder& to,
                           const std::string& to_name)
{
    constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    return MoveFileExW(wide(path_in_folder(from, from_name)).c_str(), wide(path_in_folder(to, to_name)).c_str(), flags)
               ? 0
               : take_last_error();
}

bool path_exists_unfollowed(const std::string& path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int take_folder_permissions(const HeldFolder&, const FileStatus*)
{
    return 0;  // a folder has the permissions of the folder it is in
}

int rename_folder(const std::string& from, const std::string& to)
{
    std::wstring source = wide(from);
    std::wstring target = wide(to);
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    // Windows renames no folder over another: an empty one goes first. Another run that puts its
    // folder there meanwhile makes the second attempt fail.
    DWORD code = GetLastError();
    if ((code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS || code == ERROR_ACCESS_DENIED) &&
        RemoveDirectoryW(target.c_str()) && MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    code = GetLastError();
    return code == ERROR_DIR_NOT_EMPTY || code == ERROR_ALREADY_EXISTS ? ENOTEMPTY : errno_of(code);
}

int remove_folder(const std::string& path)
{
    return RemoveDirectoryW(wide(path).c_str()) != 0 ? 0 : take_last_error();
}

std::FILE* open_stream(int fd, const char* mode)
{
    return _fdopen(fd, mode);
}

int take_permissions(int fd, const FileStatus* like)
{
    if (like == nullptr) {
        return 0;  // a new file has the folder's permissions
    }
    constexpr DWORD kept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO information{};
    information.FileAttributes = like->mode & kept;
    if (information.FileAttributes != 0) {
        SetFileInformationByHandle(handle_of(fd), FileBasicInfo, &information, sizeof information);
    }
    return 0;
}

int take_attributes(int, const std::string&)
{
    return 0;
}

int rename_over(const std::string& from, const std::string& to)
{
    std::wstring source = wide(from);
    std::wstring target = wide(to);
    constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(source.c_str(), target.c_str(), flags)) {
        return 0;
    }
    DWORD code = GetLastError();
    if ((code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) && give_up_locks_on(to)) {
        if (MoveFileExW(source.c_str(), target.c_str(), flags)) {
            return 0;
        }
    }
    return take_last_error();
}

bool directory_is_empty(const std::string& path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool empty = true;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            empty = false;
        }
    } while (empty && FindNextFileW(search, &found) != 0);
    FindClose(search);
    return empty;
}

bool remove(const std::string& path)
{
    return !path.empty() && DeleteFileW(wide(path).c_str()) != 0;
}

int open_for_lock(const std::string& path)
{
    int fd = open_for_reading(path);
    FileStatus status;
    if (fd >= 0 && status_of_descriptor(fd, status) == 0) {
        held_locks.push_back({fd, status.identity});
    }
    return fd;
}

LockAttempt try_lock(int fd)
{
    // One byte far past the end of any file: Windows bars other handles from the bytes a lock
    // covers, and this lock is to keep other editors out, not readers.
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFF;
    where.OffsetHigh = 0x7FFFFFFF;
    if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        return LockAttempt::locked;
    }
    DWORD code = GetLastError();
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? LockAttempt::busy : LockAttempt::unsupported;
}

void close_lock(int fd)
{
    auto lock = std::find_if(held_locks.begin(), held_locks.end(), [fd](const HeldLock& held) { return held.fd == fd; });
    if (lock != held_locks.end()) {
        held_locks.erase(lock);
        _close(fd);
    }
}

void sleep_milliseconds(int ms)
{
    Sleep(static_cast<DWORD>(ms));
}

void hold_stop_requests()
{
    stop_requested = false;
    holding_stops = true;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stop_request_pending()
{
    return stop_requested;
}

void release_stop_requests()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
    holding_stops = false;
    if (stop_requested) {
        ExitProcess(STATUS_CONTROL_C_EXIT);  // as the console's own handler ends a program
    }
}

int open_for_writing_while_held(const std::string& path)
{
    return open_for_writing(path, true);
}

long long write_some_while_held(int fd, const void* buffer, std::size_t count)
{
    return write_some(fd, buffer, count);
}

void remove_on_stop(const std::string& path)
{
    static bool handler_added = false;
    removal_named = false;
    if (path.empty()) {
        return;
    }
    removed_on_stop = wide(path);
    if (!handler_added) {
        SetConsoleCtrlHandler(remove_on_console_event, TRUE);
        handler_added = true;
    }
    removal_named = true;
}

void remove_file_named_for_stop()
{
    if (removal_named) {
        removal_named = false;
        DeleteFileW(removed_on_stop.c_str());
    }
}

std::vector<std::string> folder_names(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(wide(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        std::string name = narrow(found.cFileName, static_cast<int>(wcslen(found.cFileName)));
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::string error_text(int error)
{
    for (const ErrorWords& words : error_words) {
        if (words.error == error) {
            return words.words;
        }
    }
    return std::strerror(error);
}

void prepare_standard_streams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The C runtime leaves the streams of a console unbuffered and then writes every character
    // on its own, which a console shows slowly (wine's redraws the line for each). Both are
    // buffered instead: the console layer flushes standard output before the console, the
    // console after each message, and both before a question is read.
    for (std::FILE* stream : {stdout, stderr}) {
        std::fflush(stream);
        std::setvbuf(stream, nullptr, _IOFBF, stream_buffer_size);
    }
}

bool is_terminal(std::FILE* stream)
{
    DWORD mode = 0;
    return GetConsoleMode(handle_of(_fileno(stream)), &mode) != 0;
}

// The C runtime of a program entered at wmain keeps the environment in UTF-16; its UTF-8 copy
// is made at the first call and then never changes.
const char* const* environment()
{
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> copied;
        for (wchar_t** entry = _wenviron; entry != nullptr && *entry != nullptr; ++entry) {
            copied.push_back(narrow(*entry, static_cast<int>(wcslen(*entry))));
        }
        return copied;
    }();
    static const std::vector<const char*> pointers = [] {
        std::vector<const char*> listed;
        for (const std::string& entry : entries) {
            listed.push_back(entry.c_str());
        }
        listed.push_back(nullptr);
        return listed;
    }();
    return pointers.data();
}

std::string utf8_of(const wchar_t* text)
{
    return narrow(text, static_cast<int>(wcslen(text)));
}

std::string temporary_folder()
{
    wchar_t folder[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 2, folder);
    if (length == 0 || length > MAX_PATH + 1) {
        return ".";
    }
    return narrow(folder, static_cast<int>(length));
}

std::optional<std::string> variable(const std::string& name)
{
    const wchar_t* value = _wgetenv(wide(name).c_str());
    return value != nullptr ? std::optional<std::string>(narrow(value, static_cast<int>(wcslen(value))))
                            : std::nullopt;
}

std::FILE* open_path_stream(const std::string& path, const char* mode)
{
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

bool write_text(std::FILE* stream, const char* text, std::size_t size)
{
    bool ascii = std::all_of(text, text + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || !is_terminal(stream)) {
        return std::fwrite(text, 1, size, stream) == size;
    }
    if (std::fflush(stream) != 0) {
        return false;
    }
    std::wstring characters = wide(std::string(text, size));
    HANDLE console = handle_of(_fileno(stream));
    for (std::size_t done = 0; done < characters.size();) {
        DWORD written = 0;
        DWORD part = static_cast<DWORD>(std::min<std::size_t>(characters.size() - done, 1 << 14));
        if (!WriteConsoleW(console, characters.data() + done, part, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

bool terminal_shows_unicode()
{
    return true;
}

// Console attributes work on every Windows console, where escape sequences need a recent one
// (and wine's console takes the mode but shows the sequences as text).
ColourMethod colour_method(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!GetConsoleScreenBufferInfo(handle_of(_fileno(stream)), &screen)) {
        return ColourMethod::none;  // a pipe or a file
    }
    console_attributes_at_start = screen.wAttributes;
    return ColourMethod::console_calls;
}

// Bright white keeps the console's background; light grey is the console's own colours again.
void set_console_colour(std::FILE* stream, int attribute)
{
    constexpr int bright_white = 15;
    WORD shown = attribute == bright_white ? static_cast<WORD>((console_attributes_at_start & 0xF0) | 0x0F)
                                           : console_attributes_at_start;
    SetConsoleTextAttribute(handle_of(_fileno(stream)), shown);
}

}  // namespace native
