#include "graph/Json.h"

#include "state/JsonLexer.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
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

    // Builds the Value for the lexer's one-pass read: the same Value as the SAX consumer above for
    // every text the read takes. It refuses an empty or repeated key and a number beyond a
    // double's range; the SAX consumer then reads the text again and has the last word, its
    // errors included.
    class ValueBuilder
    {
    public:
        void null (Value& out) { out = Value (Null {}); }
        void boolean (Value& out, bool flag) { out = Value (flag); }

        // Every number is a double, correctly rounded as the consumer's conversions give it; an
        // integer's zero is +0 (the consumer widens the integer 0).
        bool number (Value& out, JsonLexer::Number const& scanned)
        {
            double real = 0.0;
            if (! scanned.toDouble (real))
                return false;
            out = Value (scanned.integer && real == 0.0 ? 0.0 : real);
            return true;
        }

        std::string& string (Value& out)
        {
            out = Value (std::string());
            return out.getString();
        }

        Object& beginObject (Value& out, int)
        {
            out = Value (Object {});
            return out.getObject();
        }

        Value* member (Object& members, std::string&& key)
        {
            if (key.empty())
                return nullptr;
            // keys mostly come in ascending order (the writer sorts them): placed at the end then
            if (members.empty() || members.rbegin()->first < key)
                return &members.emplace_hint (members.end(), std::move (key), Value())->second;
            auto [place, inserted] = members.try_emplace (std::move (key));
            return inserted ? &place->second : nullptr; // a repeated key: the consumer's rules
        }

        void endObject (Value&, Object&) {}

        Array& beginArray (Value& out, int)
        {
            out = Value (Array {});
            return out.getArray();
        }

        Value& item (Array& items) { return items.emplace_back(); }
        void endArray (Value&, Array&) {}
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
        // the consumer's root is a container: a scalar root goes to it for its error
        Value root;
        ValueBuilder builder;
        if (JsonLexer (text).read (builder, root) && (root.isObject() || root.isArray()))
            return root;
    }

    // What the one-pass read did not take, errors included, as nlohmann-json's parser reads it.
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
