// Preloaded into a child process to make one kind of file call fail.
//   AGENT_FAULT_CALL   write | fsync | renameat
//   AGENT_FAULT_NAME   the call fails only for files whose name starts with this
//   AGENT_FAULT_ERRNO  the errno to fail with; for write, 0 makes it report 0 bytes written
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int armed(const char* call, const char* path) {
    const char* want = getenv("AGENT_FAULT_CALL");
    const char* prefix = getenv("AGENT_FAULT_NAME");
    if (want == nullptr || prefix == nullptr || strcmp(want, call) != 0 || path == nullptr)
        return 0;
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    return strncmp(name, prefix, strlen(prefix)) == 0;
}

int fd_armed(const char* call, int fd) {
    char link[64];
    char path[4096];
    (void)snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return armed(call, path);
}

int fault_errno() {
    const char* value = getenv("AGENT_FAULT_ERRNO");
    return value != nullptr ? atoi(value) : EIO;
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd_armed("write", fd)) {
        const int e = fault_errno();
        if (e == 0) return 0;
        errno = e;
        return -1;
    }
    return real(fd, buffer, count);
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    if (fd_armed("fsync", fd)) {
        errno = fault_errno();
        return -1;
    }
    return real(fd);
}

int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    if (armed("renameat", old_path)) {
        errno = fault_errno();
        return -1;
    }
    return real(old_dir, old_path, new_dir, new_path);
}

}  // extern "C"
