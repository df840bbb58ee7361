/*
 * Implements the byte buffer and the multipart/form-data encoding. Bytes maps buffers of 4 MiB or
 * more and takes smaller ones from new[], recording in mapped_ which path was used so release()
 * frees the buffer the same way. A form gets a random boundary from new_form, and parts are added
 * with add_part. EncodedForm then walks the parts in order, turning each into an owned header text
 * followed by a view of its buffer, and keeps a running total in length_.
 */
#include "platform/http/http.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include <sys/mman.h>

namespace platform::http {

namespace {
// 4 << 20 is 4194304 bytes. Buffers from this size up try mmap first.
constexpr std::size_t map_threshold = std::size_t{4} << 20;
}

Bytes::Bytes(std::size_t size) : size_(size) {
    if (size >= map_threshold) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // When mmap fails, the code falls through to new[] and mapped_ stays 0, so release() uses
        // delete[].
        if (p != MAP_FAILED) {
            // Both are hints: an older kernel or a system without huge pages still works.
            static_cast<void>(::madvise(p, size, MADV_HUGEPAGE));
#ifdef MADV_POPULATE_WRITE
            static_cast<void>(::madvise(p, size, MADV_POPULATE_WRITE));
#endif
            data_ = static_cast<char*>(p);
            mapped_ = size;
            return;
        }
    }
    // A size of 0 still allocates an empty array, which release() deletes normally.
    data_ = new char[size];
}

Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
    // Without this guard, a self-move would free the buffer in release() before taking it back.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

Bytes::~Bytes() { release(); }

void Bytes::release() noexcept {
    // munmap is given mapped_, not size_. After truncate, size_ is smaller than the mapping, which
    // keeps its original length.
    if (mapped_ > 0) {
        ::munmap(data_, mapped_);
    } else {
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

void Bytes::truncate(std::size_t size) noexcept {
    if (size < size_) size_ = size;
}

void Bytes::resize(std::size_t size) {
    // Shrinking never reallocates; it only lowers size_.
    if (size <= size_) return truncate(size);
    Bytes larger(size);
    // This skips the copy from a default-made buffer, whose data_ is null.
    if (size_ > 0) std::memcpy(larger.data_, data_, size_);
    *this = std::move(larger);
}

Bytes bytes_from(std::string_view text) {
    Bytes bytes(text.size());
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

std::string new_boundary() {
    // random_device reads the kernel's generator; four draws per form are cheap enough.
    std::random_device device;
    std::string boundary;
    for (int i = 0; i < 4; ++i) {
        // Two draws are joined into one value, high half first. Four such values give the 64 hex
        // digits.
        const std::uint64_t value = (std::uint64_t{device()} << 32) | std::uint64_t{device()};
        // The 17th character leaves room for snprintf's terminating null, which is not appended.
        std::array<char, 17> digits{};
        std::snprintf(digits.data(), digits.size(), "%016llx",
                      static_cast<unsigned long long>(value));
        if (i > 0) boundary += '-';
        boundary.append(digits.data(), 16);
    }
    return boundary;
}

MultipartForm new_form() { return MultipartForm{new_boundary(), {}}; }

FormPart part_from_bytes(Bytes bytes) {
    return FormPart{std::move(bytes), std::nullopt, std::nullopt};
}

void set_file_name(FormPart& part, std::string file_name) { part.file_name = std::move(file_name); }

void add_part(MultipartForm& form, std::string name, FormPart part) {
    form.parts.emplace_back(std::move(name), std::move(part));
}

std::string escape_disposition_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    return out;
}

EncodedForm::EncodedForm(const MultipartForm& form) {
    const auto add_text = [this](std::string text) {
        // Each text is held by a pointer, so the views in segments_ stay valid when texts_
        // reallocates and moves short strings.
        texts_.push_back(std::make_unique<std::string>(std::move(text)));
        segments_.emplace_back(*texts_.back());
        length_ += texts_.back()->size();
    };
    bool first = true;
    for (const auto& [name, part] : form.parts) {
        // Only the first delimiter lacks the leading CRLF. On later parts, that CRLF ends the
        // previous part's body.
        std::string head = first ? "--" : "\r\n--";
        first = false;
        head += form.boundary;
        head += "\r\nContent-Disposition: form-data; name=\"";
        head += escape_disposition_value(name);
        head += '"';
        if (part.file_name) {
            head += "; filename=\"";
            head += escape_disposition_value(*part.file_name);
            head += '"';
        }
        head += "\r\n";
        if (part.content_type) {
            head += "Content-Type: ";
            head += *part.content_type;
            head += "\r\n";
        }
        head += "\r\n";
        add_text(std::move(head));
        // An empty body adds no segment, so the header's blank line is followed directly by the
        // next delimiter.
        if (part.body.size() > 0) {
            segments_.push_back(part.body.view());
            length_ += part.body.size();
        }
    }
    // This is the closing delimiter. With no parts, the body is only this line: 2 + 67 + 4 = 73
    // bytes for a new_boundary boundary.
    add_text((first ? "--" : "\r\n--") + form.boundary + "--\r\n");
}

std::string EncodedForm::to_string() const {
    std::string out;
    out.reserve(length_);
    for (const auto segment : segments_) out += segment;
    return out;
}

}  // namespace platform::http
