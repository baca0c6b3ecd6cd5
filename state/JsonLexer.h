#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A strict RFC 8259 reader over one text that builds no tree of its own: it lexes blanks,
// literals, strings and numbers and walks objects and arrays, handing every value to a builder
// that makes the caller's tree. It gives up (false) on whatever it does not take: invalid text,
// a byte order mark, containers nested deeper than maxDepth, and whatever the builder refuses;
// callers then hand the text to a complete parser, which has the last word.
//
// A builder fills a Slot (the place of one value) through:
//   void null (Slot&);                       void boolean (Slot&, bool);
//   bool number (Slot&, const Number&);      std::string& string (Slot&);   (lexed into)
//   Members& beginObject (Slot&, int depth); Slot* member (Members&, std::string&& key);
//   void endObject (Slot&, Members&);        (a null member() refuses the key)
//   Items& beginArray (Slot&, int depth);    Slot& item (Items&);   void endArray (Slot&, Items&);
// Containers open at depth 1; the slot handed out for a member or item is filled before the
// next call for that container, and only containers deeper than it open meanwhile.
class JsonLexer
{
public:
    /** Containers nested deeper than this are refused (the walk recurses once per level). */
    static constexpr int maxDepth = 64;

    /** The text of a number as the grammar takes it. */
    struct Number
    {
        const char* first;
        const char* last;
        bool negative;
        bool integer; // no fraction, no exponent

        /** The value correctly rounded; false beyond a double's range. */
        bool toDouble (double& out) const noexcept
        {
            const auto result = std::from_chars (first, last, out);
            return result.ec == std::errc() && result.ptr == last && std::isfinite (out);
        }

        /** An integer's magnitude; false for a fraction or an exponent, or beyond 64 bits. */
        bool magnitude (std::uint64_t& out) const noexcept
        {
            if (! integer)
                return false;
            const auto result = std::from_chars (negative ? first + 1 : first, last, out);
            return result.ec == std::errc() && result.ptr == last;
        }
    };

    explicit JsonLexer (std::string_view text) noexcept : p (text.data()), end (text.data() + text.size()) {}

    /** The whole text as one value (blanks around it) into root. */
    template <typename Builder, typename Slot>
    bool read (Builder& builder, Slot& root)
    {
        skipBlanks();
        if (! value (builder, root, 0))
            return false;
        skipBlanks();
        return p == end;
    }

    /** The end of the run of bytes from first on that a string literal holds as they are: no
        quote, backslash, control byte or non-ASCII byte. */
    static const char* plainRunEnd (const char* first, const char* last) noexcept
    {
        while (first != last)
        {
            const auto c = static_cast<unsigned char> (*first);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                break;
            ++first;
        }
        return first;
    }

    /** Length of the well-formed UTF-8 sequence (RFC 3629) that text starts with, or 0. */
    static std::size_t utf8SequenceLength (std::string_view text) noexcept
    {
        const auto byte = [&] (std::size_t k) { return static_cast<unsigned char> (text[k]); };
        const auto lead = byte (0);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        else
            return 0;
        if (text.size() < length || byte (1) < low || byte (1) > high)
            return 0;
        for (std::size_t k = 2; k < length; ++k)
            if (byte (k) < 0x80 || byte (k) > 0xBF)
                return 0;
        return length;
    }

private:
    const char* p;
    const char* end;

    void skipBlanks() noexcept
    {
        while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    bool literal (std::string_view word) noexcept
    {
        if (static_cast<std::size_t> (end - p) < word.size() || std::string_view (p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }

    template <typename Builder, typename Slot>
    bool value (Builder& builder, Slot& out, int depth)
    {
        if (p == end)
            return false;
        switch (*p)
        {
            case '{': return object (builder, out, depth + 1);
            case '[': return array (builder, out, depth + 1);
            case '"': return string (builder.string (out));
            case 't':
                if (! literal ("true"))
                    return false;
                builder.boolean (out, true);
                return true;
            case 'f':
                if (! literal ("false"))
                    return false;
                builder.boolean (out, false);
                return true;
            case 'n':
                if (! literal ("null"))
                    return false;
                builder.null (out);
                return true;
            default:
            {
                Number scanned;
                return number (scanned) && builder.number (out, scanned);
            }
        }
    }

    template <typename Builder, typename Slot>
    bool object (Builder& builder, Slot& out, int depth)
    {
        if (depth > maxDepth)
            return false;
        auto& members = builder.beginObject (out, depth);
        for (bool more = opens ('}'); more;)
        {
            std::string key;
            if (p == end || *p != '"' || ! string (key))
                return false;
            skipBlanks();
            if (p == end || *p != ':')
                return false;
            ++p;
            skipBlanks();
            auto* member = builder.member (members, std::move (key));
            if (member == nullptr || ! value (builder, *member, depth) || ! follows ('}', more))
                return false;
        }
        builder.endObject (out, members);
        return true;
    }

    template <typename Builder, typename Slot>
    bool array (Builder& builder, Slot& out, int depth)
    {
        if (depth > maxDepth)
            return false;
        auto& items = builder.beginArray (out, depth);
        for (bool more = opens (']'); more;)
            if (! value (builder, builder.item (items), depth) || ! follows (']', more))
                return false;
        builder.endArray (out, items);
        return true;
    }

    // Steps over a container's opening character; false (past close) when it is empty.
    bool opens (char close) noexcept
    {
        ++p;
        skipBlanks();
        if (p != end && *p == close)
        {
            ++p;
            return false;
        }
        return true;
    }

    // After a member or item: a comma (more) or close (no more); false for anything else.
    bool follows (char close, bool& more) noexcept
    {
        skipBlanks();
        if (p == end)
            return false;
        more = *p == ',';
        if (! more && *p != close)
            return false;
        ++p;
        if (more)
            skipBlanks();
        return true;
    }

    static int hexDigit (char c) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; -1 when they are not.
    long codeUnit() noexcept
    {
        if (end - p < 4)
            return -1;
        long unit = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int digit = hexDigit (p[i]);
            if (digit < 0)
                return -1;
            unit = unit * 16 + digit;
        }
        p += 4;
        return unit;
    }

    static void appendUtf8 (std::string& out, unsigned long code)
    {
        if (code < 0x80)
            out.push_back (static_cast<char> (code));
        else if (code < 0x800)
        {
            out.push_back (static_cast<char> (0xC0 | (code >> 6)));
            out.push_back (static_cast<char> (0x80 | (code & 0x3F)));
        }
        else if (code < 0x10000)
        {
            out.push_back (static_cast<char> (0xE0 | (code >> 12)));
            out.push_back (static_cast<char> (0x80 | ((code >> 6) & 0x3F)));
            out.push_back (static_cast<char> (0x80 | (code & 0x3F)));
        }
        else
        {
            out.push_back (static_cast<char> (0xF0 | (code >> 18)));
            out.push_back (static_cast<char> (0x80 | ((code >> 12) & 0x3F)));
            out.push_back (static_cast<char> (0x80 | ((code >> 6) & 0x3F)));
            out.push_back (static_cast<char> (0x80 | (code & 0x3F)));
        }
    }

    // A string literal at p (on its opening quote) appended to out; false when it is not a valid one.
    bool string (std::string& out)
    {
        ++p; // '"'
        for (;;)
        {
            const char* run = p;
            p = plainRunEnd (p, end);
            out.append (run, static_cast<std::size_t> (p - run));
            if (p == end)
                return false;

            const auto c = static_cast<unsigned char> (*p);
            if (c == '"')
            {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80)
            {
                const auto length = utf8SequenceLength (std::string_view (p, static_cast<std::size_t> (end - p)));
                if (length == 0)
                    return false;
                out.append (p, length);
                p += length;
                continue;
            }

            ++p; // the backslash
            if (p == end)
                return false;
            switch (*p++)
            {
                case '"': out.push_back ('"'); break;
                case '\\': out.push_back ('\\'); break;
                case '/': out.push_back ('/'); break;
                case 'b': out.push_back ('\b'); break;
                case 'f': out.push_back ('\f'); break;
                case 'n': out.push_back ('\n'); break;
                case 'r': out.push_back ('\r'); break;
                case 't': out.push_back ('\t'); break;
                case 'u':
                {
                    const long unit = codeUnit();
                    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                        return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF)
                    {
                        if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                            return false;
                        p += 2;
                        const long low = codeUnit();
                        if (low < 0xDC00 || low > 0xDFFF)
                            return false;
                        appendUtf8 (out, 0x10000 + ((static_cast<unsigned long> (unit) - 0xD800) << 10) + (static_cast<unsigned long> (low) - 0xDC00));
                    }
                    else
                        appendUtf8 (out, static_cast<unsigned long> (unit));
                    break;
                }
                default: return false;
            }
        }
    }

    static bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    // Steps over a run of digits; false when there is none.
    bool digits() noexcept
    {
        if (p == end || ! isDigit (*p))
            return false;
        while (p != end && isDigit (*p))
            ++p;
        return true;
    }

    // The extent of a number at p; false when the grammar does not take it.
    bool number (Number& out) noexcept
    {
        out.first = p;
        out.negative = *p == '-';
        if (out.negative)
            ++p;
        if (p != end && *p == '0')
        {
            ++p;
            if (p != end && isDigit (*p))
                return false;
        }
        else if (! digits())
            return false;
        out.integer = true;
        if (p != end && *p == '.')
        {
            out.integer = false;
            ++p;
            if (! digits())
                return false;
        }
        if (p != end && (*p == 'e' || *p == 'E'))
        {
            out.integer = false;
            ++p;
            if (p != end && (*p == '+' || *p == '-'))
                ++p;
            if (! digits())
                return false;
        }
        out.last = p;
        return true;
    }
};
