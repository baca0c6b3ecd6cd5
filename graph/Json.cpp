#include "graph/Json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace elem::js
{
namespace
{
    using json = nlohmann::json;

    // Deeper texts are refused: copying, writing and destroying a Value recurse once per level,
    // and a hostile text could otherwise overflow the stack. Graph JSON nests a few levels.
    constexpr std::size_t maxNestingDepth = 1000;

    // Builds a Value from nlohmann's SAX events. Containers open on a stack of pointers into the
    // tree; only the innermost one grows, so the pointers below it stay valid.
    class sax_event_consumer final : public nlohmann::json_sax<json>
    {
    public:
        bool null() override { return push (Null {}); }
        bool boolean (bool v) override { return push (v); }
        bool number_integer (number_integer_t v) override { return push (static_cast<double> (v)); }
        bool number_unsigned (number_unsigned_t v) override { return push (static_cast<double> (v)); }
        bool number_float (number_float_t v, string_t const&) override { return push (static_cast<double> (v)); }
        bool string (string_t& v) override { return push (std::move (v)); }

        bool binary (binary_t&) override
        {
            throw std::runtime_error ("Deserializing binary is not supported.");
        }

        bool start_object (std::size_t) override { return push (Object {}); }
        bool start_array (std::size_t) override { return push (Array {}); }

        bool key (string_t& k) override
        {
            pendingKey = std::move (k);
            return true;
        }

        bool end_object() override { return close(); }
        bool end_array() override { return close(); }

        bool parse_error (std::size_t, std::string const&, nlohmann::detail::exception const& e) override
        {
            throw std::runtime_error (std::string ("Parse error:") + e.what());
        }

        Value takeRoot() { return std::move (root); }

    private:
        static bool isContainer (Value const& v) { return v.isObject() || v.isArray(); }

        bool push (Value value)
        {
            if (root.isUndefined())
            {
                if (! isContainer (value))
                    return false;

                root = std::move (value);
                open.push_back (&root);
                return true;
            }

            if (open.empty())
                return false;

            Value& innermost = *open.back();
            bool const opens = isContainer (value);

            if (opens && open.size() >= maxNestingDepth)
                return false;

            if (innermost.isArray())
            {
                auto& array = innermost.getArray();
                array.push_back (std::move (value));

                if (opens)
                    open.push_back (&array.back());

                return true;
            }

            if (innermost.isObject())
            {
                if (pendingKey.empty())
                    return false;

                // A repeated key keeps its first member; a container then merges into that member.
                auto [member, inserted] = innermost.getObject().try_emplace (pendingKey, std::move (value));

                if (opens)
                    open.push_back (&member->second);

                pendingKey.clear();
                return true;
            }

            return false;
        }

        bool close()
        {
            if (open.empty())
                return false;

            open.pop_back();
            return true;
        }

        Value root;
        std::vector<Value*> open;
        std::string pendingKey;
    };

    // A strict RFC 8259 reader that builds the Value in one pass and gives the same Value as the
    // SAX consumer above for every text it takes. It gives up (false) on anything it does not take
    // itself: invalid text, a root that is no container, an empty or repeated key, a byte order
    // mark, numbers beyond a double's range, nesting deeper than a few dozen levels. The SAX
    // consumer then reads the text again and has the last word, its errors included.
    class FastReader
    {
    public:
        explicit FastReader (std::string const& text) noexcept : p (text.data()), end (text.data() + text.size()) {}

        bool read (Value& root)
        {
            skipBlanks();
            if (p == end || (*p != '{' && *p != '['))
                return false;
            if (! value (root, 0))
                return false;
            skipBlanks();
            return p == end;
        }

    private:
        static constexpr int maxDepth = 64;

        char const* p;
        char const* end;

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

        bool value (Value& out, int depth)
        {
            if (p == end)
                return false;
            switch (*p)
            {
                case '{': return object (out, depth + 1);
                case '[': return array (out, depth + 1);
                case '"':
                {
                    std::string text;
                    if (! string (text))
                        return false;
                    out = Value (std::move (text));
                    return true;
                }
                case 't':
                    out = Value (true);
                    return literal ("true");
                case 'f':
                    out = Value (false);
                    return literal ("false");
                case 'n':
                    out = Value (Null {});
                    return literal ("null");
                default: return number (out);
            }
        }

        bool object (Value& out, int depth)
        {
            if (depth > maxDepth)
                return false;
            ++p; // '{'
            out = Value (Object {});
            auto& members = out.getObject();
            skipBlanks();
            if (p != end && *p == '}')
            {
                ++p;
                return true;
            }
            for (;;)
            {
                std::string key;
                if (p == end || *p != '"' || ! string (key) || key.empty())
                    return false;
                skipBlanks();
                if (p == end || *p != ':')
                    return false;
                ++p;
                skipBlanks();

                // keys mostly come in ascending order (the writer sorts them): placed at the end then
                Object::iterator member;
                if (members.empty() || members.rbegin()->first < key)
                    member = members.emplace_hint (members.end(), std::move (key), Value());
                else
                {
                    auto [place, inserted] = members.try_emplace (std::move (key));
                    if (! inserted)
                        return false; // a repeated key: the consumer's rules
                    member = place;
                }
                if (! value (member->second, depth))
                    return false;

                skipBlanks();
                if (p == end)
                    return false;
                if (*p == ',')
                {
                    ++p;
                    skipBlanks();
                    continue;
                }
                if (*p != '}')
                    return false;
                ++p;
                return true;
            }
        }

        bool array (Value& out, int depth)
        {
            if (depth > maxDepth)
                return false;
            ++p; // '['
            out = Value (Array {});
            auto& items = out.getArray();
            skipBlanks();
            if (p != end && *p == ']')
            {
                ++p;
                return true;
            }
            for (;;)
            {
                items.emplace_back();
                if (! value (items.back(), depth))
                    return false;
                skipBlanks();
                if (p == end)
                    return false;
                if (*p == ',')
                {
                    ++p;
                    skipBlanks();
                    continue;
                }
                if (*p != ']')
                    return false;
                ++p;
                return true;
            }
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

        long codeUnit() noexcept
        {
            if (end - p < 4)
                return -1;
            long unit = 0;
            for (int i = 0; i < 4; ++i)
            {
                int const digit = hexDigit (p[i]);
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

        // Length of the well-formed UTF-8 sequence at p (RFC 3629, as nlohmann-json's lexer takes
        // them), or 0.
        std::size_t utf8SequenceLength() const noexcept
        {
            auto const byte = [this] (std::size_t k) { return static_cast<unsigned char> (p[k]); };
            auto const lead = byte (0);
            auto const remaining = static_cast<std::size_t> (end - p);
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
            if (remaining < length || byte (1) < low || byte (1) > high)
                return 0;
            for (std::size_t k = 2; k < length; ++k)
                if (byte (k) < 0x80 || byte (k) > 0xBF)
                    return 0;
            return length;
        }

        bool string (std::string& out)
        {
            ++p; // '"'
            for (;;)
            {
                char const* run = p;
                while (p != end)
                {
                    auto const c = static_cast<unsigned char> (*p);
                    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                        break;
                    ++p;
                }
                out.append (run, static_cast<std::size_t> (p - run));
                if (p == end)
                    return false;

                auto const c = static_cast<unsigned char> (*p);
                if (c == '"')
                {
                    ++p;
                    return true;
                }
                if (c < 0x20)
                    return false;
                if (c >= 0x80)
                {
                    auto const length = utf8SequenceLength();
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
                        long const unit = codeUnit();
                        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                            return false;
                        if (unit >= 0xD800 && unit <= 0xDBFF)
                        {
                            if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                                return false;
                            p += 2;
                            long const low = codeUnit();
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

        // Every number is a double, correctly rounded as the consumer's conversions give it; an
        // integer's zero is +0 (the consumer widens the integer 0).
        bool number (Value& out)
        {
            char const* start = p;
            if (*p == '-')
                ++p;
            if (p == end || ! isDigit (*p))
                return false;
            if (*p == '0')
            {
                ++p;
                if (p != end && isDigit (*p))
                    return false;
            }
            else
                while (p != end && isDigit (*p))
                    ++p;
            bool integer = true;
            if (p != end && *p == '.')
            {
                integer = false;
                ++p;
                if (p == end || ! isDigit (*p))
                    return false;
                while (p != end && isDigit (*p))
                    ++p;
            }
            if (p != end && (*p == 'e' || *p == 'E'))
            {
                integer = false;
                ++p;
                if (p != end && (*p == '+' || *p == '-'))
                    ++p;
                if (p == end || ! isDigit (*p))
                    return false;
                while (p != end && isDigit (*p))
                    ++p;
            }

            double number = 0.0;
            auto const result = std::from_chars (start, p, number);
            if (result.ec != std::errc() || result.ptr != p || ! std::isfinite (number))
                return false;
            if (integer && number == 0.0)
                number = 0.0;
            out = Value (number);
            return true;
        }
    };

    [[noreturn]] void unsupportedType()
    {
        throw std::runtime_error ("Failed to serialize Value: unsupported type.");
    }

    // Writes values onto a stream; scalars go through nlohmann-json's serializer (strict for
    // numbers, replacing invalid UTF-8 in strings), made once per writer.
    class JsonWriter
    {
    public:
        explicit JsonWriter (std::ostringstream& s)
            : stream (s),
              numbers (nlohmann::detail::output_adapter<char> (s), ' ', json::error_handler_t::strict),
              strings (nlohmann::detail::output_adapter<char> (s), ' ', json::error_handler_t::replace)
        {
        }

        void write (Value const& value)
        {
            switch (value.index())
            {
                case Value::kUndefined:
                case Value::kNull:
                    stream << "null";
                    return;
                case Value::kBool:
                    stream << (value.getBool() ? "true" : "false");
                    return;
                case Value::kNumber:
                    write (value.getNumber());
                    return;
                case Value::kString:
                    writeString (value.getString());
                    return;
                case Value::kObject:
                    write (value.getObject());
                    return;
                case Value::kArray:
                    writeSequence (value.getArray(), [this] (Value const& v) { write (v); });
                    return;
                case Value::kFloat32Array:
                    writeSequence (value.getFloat32Array(), [this] (float f) { write (static_cast<double> (f)); });
                    return;
                default: // Function, or valueless
                    unsupportedType();
            }
        }

        void write (Object const& object)
        {
            stream << '{';
            bool first = true;

            for (auto const& [key, member] : object)
            {
                if (! first)
                    stream << ", ";

                first = false;
                writeString (key);
                stream << ": ";
                write (member);
            }

            stream << '}';
        }

        void write (double number) { numbers.dump (json (number), false, false, 0); }

    private:
        void writeString (std::string const& text) { strings.dump (json (text), false, false, 0); }

        template <typename Sequence, typename WriteElement>
        void writeSequence (Sequence const& items, WriteElement writeElement)
        {
            stream << '[';

            for (std::size_t i = 0; i < items.size(); ++i)
            {
                if (i > 0)
                    stream << ", ";

                writeElement (items[i]);
            }

            stream << ']';
        }

        std::ostringstream& stream;
        nlohmann::detail::serializer<json> numbers;
        nlohmann::detail::serializer<json> strings;
    };
} // namespace

Value parseJSON (std::string const& text)
{
    {
        Value root;
        if (FastReader (text).read (root))
            return root;
    }

    // What the fast reader did not take, errors included, as nlohmann-json's parser reads it.
    sax_event_consumer consumer;

    if (! json::sax_parse (text, &consumer, json::input_format_t::json, true))
        throw std::runtime_error ("Failed to parse json string.");

    return consumer.takeRoot();
}

std::string serialize (Value const& value)
{
    std::ostringstream stream;
    detail::serialize (stream, value);
    return stream.str();
}

namespace detail
{
    void serialize (std::ostringstream& stream, Value const& value)
    {
        JsonWriter (stream).write (value);
    }

    void serialize (std::ostringstream& stream, Object const& object)
    {
        JsonWriter (stream).write (object);
    }

    void serialize (std::ostringstream& stream, double number)
    {
        JsonWriter (stream).write (number);
    }
} // namespace detail
} // namespace elem::js
