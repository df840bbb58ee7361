// Stands in for the desktop's default handler: appends its arguments after the program name,
// each as an array of its byte values, as one JSON line to the file $ARGV_RECORDER_OUT names.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("ARGV_RECORDER_OUT");
    if (out == nullptr) return 2;
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) {
        nlohmann::json bytes = nlohmann::json::array();
        for (const char* c = argv[i]; *c != '\0'; ++c)
            bytes.push_back(static_cast<unsigned char>(*c));
        args.push_back(std::move(bytes));
    }
    const std::string line = args.dump() + "\n";
    const int fd = ::open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 3;
    const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return whole ? 0 : 4;
}
