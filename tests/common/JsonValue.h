/*
 * Parse runs a recursive descent over the text: ParseValue picks a branch by the first character,
 * and ParseObject and ParseArray call it again for what they contain, building a tree of Value.
 * All steps share the position m_i; a step that succeeds leaves it just past what it read. A
 * failure goes straight up as false, with no recovery, and comes out as nullopt. ParseLines
 * repeats this for each line of a text. Tests then query the tree with Find, Str and Num, which
 * report a missing member through their return value.
 */
#pragma once
// A strict JSON reader for tests: what the programs write must parse whole (no
// trailing bytes, no raw control characters, escapes and UTF-8 well formed), and
// its members are then looked up by path.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jsontest {

// Only the field that belongs to kind is meaningful; the others keep their defaults. Check kind
// before reading b, number or text directly, since false, 0 and "" also stand for "not set".
struct Value
{
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool b = false;
    // Integers beyond 2^53 may lose their last digits here.
    double number = 0;
    std::string text;
    std::vector<Value> items;
    // Sorted by key, so the order in which the writer put the members is not kept.
    std::map<std::string, Value> members;

    bool IsNull() const { return kind == Kind::Null; }
    // The member at a dotted path ("drive.object1"); nullptr when there is none.
    const Value* Find(const std::string& path) const
    {
        // Takes one key per round: "drive.object1" looks up "drive", then from is 6 and "object1"
        // is the last key. Array elements have to be reached through items, and a key that itself
        // contains a dot cannot be found.
        const Value* v = this;
        std::size_t from = 0;
        while (v) {
            const std::size_t dot = path.find('.', from);
            const std::string key = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
            if (v->kind != Kind::Object)
                return nullptr;
            const auto it = v->members.find(key);
            v = it == v->members.end() ? nullptr : &it->second;
            if (dot == std::string::npos)
                break;
            from = dot + 1;
        }
        return v;
    }
    std::string Str(const std::string& path) const
    {
        const Value* v = Find(path);
        // The fallback carries the path, so a failed comparison in a test shows which member was
        // missing or of another kind.
        return v && v->kind == Kind::String ? v->text : "<not a string: " + path + ">";
    }
    double Num(const std::string& path) const
    {
        const Value* v = Find(path);
        // The fallback is a value no test would expect, so a missing number does not pass for 0.
        return v && v->kind == Kind::Number ? v->number : -1e300;
    }
};

class Parser
{
public:
    // Keeps a reference, so the text must outlive the parser. The resulting Value holds copies and
    // does not depend on it.
    explicit Parser(const std::string& text) : m_s(text) {}

    std::optional<Value> ParseWhole()
    {
        Value v;
        Space();
        if (!ParseValue(v, 0))
            return std::nullopt;
        Space();
        // Text after the value fails the whole parse: in "{} x" the position stops at 3 of 4.
        if (m_i != m_s.size())
            return std::nullopt;
        return v;
    }

private:
    void Space()
    {
        // Just the four whitespace characters JSON allows; isspace would also accept vertical tab
        // and form feed.
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
            ++m_i;
    }
    // Moves the position only on a full match, so the caller can try another word at the same
    // place. A text that ends too early compares unequal.
    bool Literal(const char* word)
    {
        const std::string w(word);
        if (m_s.compare(m_i, w.size(), w) != 0)
            return false;
        m_i += w.size();
        return true;
    }
    bool ParseValue(Value& v, int depth)
    {
        // Limits the recursion, and so the stack used: the outermost value has depth 0, so 65
        // nested arrays parse and a 66th fails.
        if (depth > 64 || m_i >= m_s.size())
            return false;
        const char c = m_s[m_i];
        if (c == '{')
            return ParseObject(v, depth);
        if (c == '[')
            return ParseArray(v, depth);
        if (c == '"') {
            v.kind = Value::Kind::String;
            return ParseString(v.text);
        }
        if (Literal("null")) {
            v.kind = Value::Kind::Null;
            return true;
        }
        if (Literal("true") || Literal("false")) {
            v.kind = Value::Kind::Bool;
            // The position is already past the word, so its last two letters tell "true" (ue) from
            // "false" (se).
            v.b = m_s[m_i - 1] == 'e' && m_s[m_i - 2] == 'u';
            return true;
        }
        return ParseNumber(v);
    }
    // Checks the grammar by hand before calling stod, which by itself would also accept forms such
    // as "+1", ".5", "0x10" or "inf".
    bool ParseNumber(Value& v)
    {
        const std::size_t start = m_i;
        if (m_i < m_s.size() && m_s[m_i] == '-')
            ++m_i;
        const auto digits = [&] {
            const std::size_t from = m_i;
            while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9')
                ++m_i;
            return m_i - from;
        };
        const std::size_t intStart = m_i;
        const std::size_t n = digits();
        // Rejects a missing integer part and leading zeros: "0" and "0.5" pass, "-" and "01" do
        // not.
        if (n == 0 || (n > 1 && m_s[intStart] == '0'))
            return false;
        if (m_i < m_s.size() && m_s[m_i] == '.') {
            ++m_i;
            if (digits() == 0)
                return false;
        }
        if (m_i < m_s.size() && (m_s[m_i] == 'e' || m_s[m_i] == 'E')) {
            ++m_i;
            if (m_i < m_s.size() && (m_s[m_i] == '+' || m_s[m_i] == '-'))
                ++m_i;
            if (digits() == 0)
                return false;
        }
        v.kind = Value::Kind::Number;
        v.number = std::stod(m_s.substr(start, m_i - start));
        return true;
    }
    // Appends the code point as one to four bytes: U+00FC gives C0|3 = C3 and 80|3C = BC.
    // ParseString keeps lone surrogates away from here.
    static void PutUtf8(std::string& out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool Hex4(std::uint32_t& cp)
    {
        if (m_i + 4 > m_s.size())
            return false;
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = m_s[m_i++];
            cp <<= 4;
            if (h >= '0' && h <= '9')
                cp |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                cp |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                cp |= static_cast<std::uint32_t>(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    // Expects the position on the opening quote and appends to out, so callers pass an empty
    // string. Serves both values and object keys.
    bool ParseString(std::string& out)
    {
        ++m_i;  // the opening quote
        while (m_i < m_s.size()) {
            // Unsigned, because with a signed char the bytes from 0x80 up would be negative and
            // fail the control character test below.
            const auto c = static_cast<unsigned char>(m_s[m_i]);
            if (c == '"') {
                ++m_i;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (++m_i >= m_s.size())
                    return false;
                const char e = m_s[m_i++];
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!Hex4(cp))
                        return false;
                    // A high surrogate counts only with a low one right after it: D83D DE00 gives
                    // 10000 + (3D << 10) + 200 = 1F600.
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t lo = 0;
                        if (!Literal("\\u") || !Hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                            return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    PutUtf8(out, cp);
                    break;
                }
                default: return false;
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++m_i;
                continue;
            }
            // Well-formed UTF-8 only.
            std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
            // The E0 test above also catches F5 to FF and gives them length 3; this undoes that.
            if (c > 0xF4)
                len = 0;
            if (len == 0 || m_i + len > m_s.size())
                return false;
            // Keeps the payload bits of the lead byte: mask 1F for two bytes, 0F for three, 07 for
            // four.
            std::uint32_t cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) {
                const auto t = static_cast<unsigned char>(m_s[m_i + k]);
                if ((t & 0xC0) != 0x80)
                    return false;
                cp = (cp << 6) | (t & 0x3F);
            }
            // Refuses overlong forms (E0 80 80 decodes to 0), encoded surrogates and values above
            // 10FFFF. Overlong two-byte forms are already out, as C0 and C1 get length 0.
            if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
                return false;
            out.append(m_s, m_i, len);
            m_i += len;
        }
        return false;
    }
    bool ParseArray(Value& v, int depth)
    {
        v.kind = Value::Kind::Array;
        ++m_i;
        Space();
        // The empty array needs its own case, because the loop demands a value each round; that is
        // also why "[1,]" fails.
        if (m_i < m_s.size() && m_s[m_i] == ']') {
            ++m_i;
            return true;
        }
        for (;;) {
            Value item;
            Space();
            if (!ParseValue(item, depth + 1))
                return false;
            v.items.push_back(std::move(item));
            Space();
            if (m_i >= m_s.size())
                return false;
            if (m_s[m_i] == ']') {
                ++m_i;
                return true;
            }
            if (m_s[m_i++] != ',')
                return false;
        }
    }
    bool ParseObject(Value& v, int depth)
    {
        v.kind = Value::Kind::Object;
        ++m_i;
        Space();
        if (m_i < m_s.size() && m_s[m_i] == '}') {
            ++m_i;
            return true;
        }
        for (;;) {
            Space();
            std::string key;
            if (m_i >= m_s.size() || m_s[m_i] != '"' || !ParseString(key))
                return false;
            Space();
            if (m_i >= m_s.size() || m_s[m_i++] != ':')
                return false;
            Space();
            Value member;
            if (!ParseValue(member, depth + 1))
                return false;
            // A key given twice is a fault of the writer.
            if (!v.members.emplace(std::move(key), std::move(member)).second)
                return false;
            Space();
            if (m_i >= m_s.size())
                return false;
            if (m_s[m_i] == '}') {
                ++m_i;
                return true;
            }
            if (m_s[m_i++] != ',')
                return false;
        }
    }

    const std::string& m_s;
    std::size_t m_i = 0;
};

inline std::optional<Value> Parse(const std::string& text)
{
    return Parser(text).ParseWhole();
}

// The lines of a file's text; the last must end with a line break. A line that
// does not parse whole, or a text not ending in one, gives nullopt.
inline std::optional<std::vector<Value>> ParseLines(const std::string& text)
{
    std::vector<Value> lines;
    std::size_t from = 0;
    // An empty text gives an empty list, not nullopt, while a blank line fails because Parse finds
    // no value in it.
    while (from < text.size()) {
        const std::size_t nl = text.find('\n', from);
        if (nl == std::string::npos)
            return std::nullopt;
        std::optional<Value> v = Parse(text.substr(from, nl - from));
        if (!v)
            return std::nullopt;
        lines.push_back(std::move(*v));
        from = nl + 1;
    }
    return lines;
}

} // namespace jsontest
