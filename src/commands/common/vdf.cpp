#include "src/commands/common/vdf.hpp"

namespace agent {
namespace {

enum class Token { end, open, close, string, bad };

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    }

    // The next token; a string's text goes to text.
    Token next(std::string& text) {
        skip_blanks_and_comments();
        if (pos_ >= text_.size()) return Token::end;
        const char c = text_[pos_];
        if (c == '{') return ++pos_, Token::open;
        if (c == '}') return ++pos_, Token::close;
        text.clear();
        if (c == '"') return quoted(text);
        while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '{' &&
               text_[pos_] != '}' && text_[pos_] != '"') {
            text += text_[pos_++];
        }
        return Token::string;
    }

  private:
    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skip_blanks_and_comments() {
        for (;;) {
            while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
            if (text_.substr(pos_).starts_with("//")) {
                const auto end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
                continue;
            }
            return;
        }
    }

    Token quoted(std::string& text) {
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return Token::string;
            if (c == '\\' && pos_ < text_.size()) {
                const char e = text_[pos_++];
                switch (e) {
                    case 'n':
                        text += '\n';
                        break;
                    case 't':
                        text += '\t';
                        break;
                    case '\\':
                    case '"':
                        text += e;
                        break;
                    default:
                        text += '\\', text += e;  // kept as written
                }
                continue;
            }
            text += c;
        }
        return Token::bad;  // no closing quote
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Pairs up to the closing "}" of an object (nested) or the end of the text (top level).
bool read_pairs(Reader& reader, std::vector<VdfPair>& out, int depth, int max_depth, bool nested) {
    std::string text;
    for (;;) {
        const Token key = reader.next(text);
        if (key == Token::end) return !nested;
        if (key == Token::close) return nested;
        if (key != Token::string) return false;
        VdfPair pair;
        pair.key = std::move(text);
        const Token value = reader.next(text);
        if (value == Token::string) {
            pair.value = std::move(text);
        } else if (value == Token::open) {
            if (depth >= max_depth) return false;
            pair.is_object = true;
            if (!read_pairs(reader, pair.children, depth + 1, max_depth, true)) return false;
        } else {
            return false;
        }
        out.push_back(std::move(pair));
    }
}

}  // namespace

std::optional<std::vector<VdfPair>> parse_vdf(std::string_view text, int max_depth) {
    Reader reader(text);
    std::vector<VdfPair> pairs;
    if (!read_pairs(reader, pairs, 0, max_depth, false)) return std::nullopt;
    return pairs;
}

}  // namespace agent
