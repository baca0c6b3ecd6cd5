#include "state/StateObject.h"

#include "state/OrderedMembers.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <variant>

// One value of a document. Containers hold their children through shared pointers, so a handle
// into a member stays valid when its siblings are added or removed, and a value that was replaced
// or removed lives on for as long as some handle still refers to it.
struct StateObject::Node
{
    using Array = std::vector<std::shared_ptr<Node>>;
    using Object = OrderedMembers<Node>;
    using Member = Object::Member;

    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;
};

namespace
{
using Node = StateObject::Node;
using NodePtr = std::shared_ptr<Node>;

template <typename T>
NodePtr makeNode (T&& content)
{
    auto node = std::make_shared<Node>();
    node->data = std::forward<T> (content);
    return node;
}

// Keys and strings given as C++ text are taken up to their first zero byte.
std::string_view upToFirstZero (const std::string& text) noexcept
{
    return std::string_view (text.c_str());
}

Node::Object* objectOf (const NodePtr& node) noexcept
{
    return node != nullptr ? std::get_if<Node::Object> (&node->data) : nullptr;
}

NodePtr deepCopy (const Node& source)
{
    auto copy = std::make_shared<Node>();

    if (const auto* array = std::get_if<Node::Array> (&source.data))
    {
        Node::Array items;
        items.reserve (array->size());
        for (const auto& item : *array)
            items.push_back (deepCopy (*item));
        copy->data = std::move (items);
    }
    else if (const auto* object = std::get_if<Node::Object> (&source.data))
    {
        Node::Object members;
        members.reserve (object->size());
        for (const auto& [key, item] : *object)
            members.append (key, deepCopy (*item));
        copy->data = std::move (members);
    }
    else
    {
        copy->data = source.data;
    }

    return copy;
}

// RFC 7396 with an object patch, applied to target in place. The result lists the target's
// untouched members first, in their order, then the patched ones in the patch's order; a nested
// object that both hold is merged in place, so handles into it stay valid.
void mergeObjectInto (Node& target, const Node::Object& patch)
{
    if (! std::holds_alternative<Node::Object> (target.data))
        target.data = Node::Object {};

    auto& members = std::get<Node::Object> (target.data);

    // What each patched key ends as (null: removed), in the order the patch first names it; a key
    // the patch names twice takes its members in turn.
    std::vector<Node::Member> patched;
    std::vector<std::size_t> slotOf (patch.size(), Node::Object::npos);
    bool touchesTarget = false;

    for (std::size_t i = 0; i < patch.size(); ++i)
    {
        const auto& [key, patchValue] = patch[i];
        const auto first = patch.firstIndexOf (key);
        if (first == i)
        {
            const auto* existing = members.findFirst (key);
            touchesTarget = touchesTarget || existing != nullptr;
            slotOf[i] = patched.size();
            patched.emplace_back (key, existing != nullptr ? existing->second : nullptr);
        }
        auto& result = patched[slotOf[first]].second;

        if (std::holds_alternative<std::nullptr_t> (patchValue->data))
        {
            result = nullptr;
        }
        else if (const auto* patchObject = std::get_if<Node::Object> (&patchValue->data))
        {
            if (result == nullptr || ! std::holds_alternative<Node::Object> (result->data))
                result = std::make_shared<Node> (Node { Node::Object {} });
            mergeObjectInto (*result, *patchObject);
        }
        else
        {
            result = deepCopy (*patchValue);
        }
    }

    // Removed keys drop out of the result.
    std::vector<Node::Member> added;
    added.reserve (patched.size());
    for (auto& member : patched)
        if (member.second != nullptr)
            added.push_back (std::move (member));

    if (! touchesTarget)
    {
        for (auto& member : added)
            members.append (std::move (member.first), std::move (member.second));
        return;
    }

    members.rebuild ([&patch] (const Node::Member& m) { return patch.findFirst (m.first) == nullptr; }, std::move (added));
}

// True when node is below (or is) root.
bool holds (const Node& root, const Node* node) noexcept
{
    if (&root == node)
        return true;
    if (const auto* array = std::get_if<Node::Array> (&root.data))
    {
        for (const auto& item : *array)
            if (holds (*item, node))
                return true;
    }
    else if (const auto* object = std::get_if<Node::Object> (&root.data))
    {
        for (const auto& member : *object)
            if (holds (*member.second, node))
                return true;
    }
    return false;
}

// Writing ---------------------------------------------------------------------------------------

constexpr const char* replacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is not one (RFC 3629).
std::size_t utf8SequenceLength (std::string_view text, std::size_t i) noexcept
{
    const auto byte = [&] (std::size_t k) { return static_cast<unsigned char> (text[k]); };
    const auto lead = byte (i);
    const auto remaining = text.size() - i;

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

    if (remaining < length || byte (i + 1) < low || byte (i + 1) > high)
        return 0;

    for (std::size_t k = 2; k < length; ++k)
        if (byte (i + k) < 0x80 || byte (i + k) > 0xBF)
            return 0;

    return length;
}

void writeString (std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";

    out.push_back ('"');

    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char> (text[i]);

        if (c >= 0x80)
        {
            if (const auto length = utf8SequenceLength (text, i); length > 0)
            {
                out.append (text.substr (i, length));
                i += length;
            }
            else
            {
                out.append (replacementCharacter);
                ++i;
            }
            continue;
        }

        switch (c)
        {
            case '"': out.append ("\\\""); break;
            case '\\': out.append ("\\\\"); break;
            case '\b': out.append ("\\b"); break;
            case '\f': out.append ("\\f"); break;
            case '\n': out.append ("\\n"); break;
            case '\r': out.append ("\\r"); break;
            case '\t': out.append ("\\t"); break;
            default:
                if (c < 0x20)
                {
                    out.append ("\\u00");
                    out.push_back (hex[c >> 4]);
                    out.push_back (hex[c & 0xF]);
                }
                else
                {
                    out.push_back (static_cast<char> (c));
                }
        }
        ++i;
    }

    out.push_back ('"');
}

template <typename Number>
void writeInteger (std::string& out, Number number)
{
    char digits[24];
    const auto result = std::to_chars (digits, digits + sizeof (digits), number);
    out.append (digits, result.ptr);
}

void writeReal (std::string& out, double number)
{
    // A number JSON cannot hold is written as null, so a document never serialises to nothing.
    if (! std::isfinite (number))
    {
        out.append ("null");
        return;
    }

    char digits[32];
    const auto result = std::to_chars (digits, digits + sizeof (digits), number);
    const std::string_view text (digits, static_cast<std::size_t> (result.ptr - digits));
    out.append (text);

    if (text.find_first_of (".e") == std::string_view::npos)
        out.append (".0");
}

void writeValue (std::string& out, const Node& node)
{
    std::visit (
        [&out] (const auto& content)
        {
            using T = std::decay_t<decltype (content)>;

            if constexpr (std::is_same_v<T, std::nullptr_t>)
                out.append ("null");
            else if constexpr (std::is_same_v<T, bool>)
                out.append (content ? "true" : "false");
            else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>)
                writeInteger (out, content);
            else if constexpr (std::is_same_v<T, double>)
                writeReal (out, content);
            else if constexpr (std::is_same_v<T, std::string>)
                writeString (out, content);
            else if constexpr (std::is_same_v<T, Node::Array>)
            {
                out.push_back ('[');
                for (std::size_t i = 0; i < content.size(); ++i)
                {
                    if (i > 0)
                        out.push_back (',');
                    writeValue (out, *content[i]);
                }
                out.push_back (']');
            }
            else
            {
                out.push_back ('{');
                for (std::size_t i = 0; i < content.size(); ++i)
                {
                    if (i > 0)
                        out.push_back (',');
                    writeString (out, content[i].first);
                    out.push_back (':');
                    writeValue (out, *content[i].second);
                }
                out.push_back ('}');
            }
        },
        node.data);
}

// Reading ---------------------------------------------------------------------------------------

// Builds the tree straight from the strict parser's events; duplicate keys are kept in order.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json>
{
public:
    NodePtr root;

    bool null() override { return add (makeNode (nullptr)); }
    bool boolean (bool flag) override { return add (makeNode (flag)); }
    bool number_integer (number_integer_t number) override { return add (makeNode (static_cast<std::int64_t> (number))); }
    bool number_unsigned (number_unsigned_t number) override { return add (makeNode (static_cast<std::uint64_t> (number))); }
    bool number_float (number_float_t number, const string_t&) override { return add (makeNode (static_cast<double> (number))); }
    bool string (string_t& text) override { return add (makeNode (std::move (text))); }
    bool binary (binary_t&) override { return false; }

    bool start_object (std::size_t) override { return open (Node::Object {}); }
    bool key (string_t& text) override
    {
        pendingKey = std::move (text);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array (std::size_t) override { return open (Node::Array {}); }
    bool end_array() override { return close(); }

    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    template <typename Container>
    bool open (Container&& empty)
    {
        if (static_cast<int> (open_.size()) >= StateObject::maxNestingDepth)
            return false;
        auto node = makeNode (std::forward<Container> (empty));
        if (! add (node))
            return false;
        open_.push_back (std::move (node));
        return true;
    }

    bool close()
    {
        open_.pop_back();
        return true;
    }

    bool add (NodePtr node)
    {
        if (open_.empty())
        {
            root = std::move (node);
            return true;
        }

        auto& parent = open_.back()->data;
        if (auto* array = std::get_if<Node::Array> (&parent))
            array->push_back (std::move (node));
        else
            std::get<Node::Object> (parent).append (std::move (pendingKey), std::move (node));
        return true;
    }

    std::vector<NodePtr> open_;
    std::string pendingKey;
};
} // namespace

// Construction ----------------------------------------------------------------------------------

// A failed allocation leaves a handle with no value instead of throwing.
#define VORN_NO_VALUE_ON_BAD_ALLOC(expression) \
    try                                        \
    {                                          \
        value = expression;                    \
    }                                          \
    catch (const std::bad_alloc&)              \
    {                                          \
        value = nullptr;                       \
    }

StateObject::StateObject() { VORN_NO_VALUE_ON_BAD_ALLOC (makeNode (Node::Object {})) }

StateObject::StateObject (const std::string& text) { VORN_NO_VALUE_ON_BAD_ALLOC (makeNode (std::string (upToFirstZero (text)))) }

StateObject::StateObject (std::string&& text)
{
    text.resize (upToFirstZero (text).size());
    VORN_NO_VALUE_ON_BAD_ALLOC (makeNode (std::move (text)))
}

StateObject::StateObject (const char* text)
{
    if (text != nullptr)
        VORN_NO_VALUE_ON_BAD_ALLOC (makeNode (std::string (text)))
}

StateObject::StateObject (double number) { VORN_NO_VALUE_ON_BAD_ALLOC (makeNode (number)) }

StateObject::StateObject (bool flag) { VORN_NO_VALUE_ON_BAD_ALLOC (makeNode (flag)) }

StateObject::StateObject (const std::vector<float>& numbers)
{
    try
    {
        Node::Array items;
        items.reserve (numbers.size());
        for (auto number : numbers)
            items.push_back (makeNode (static_cast<double> (number)));
        value = makeNode (std::move (items));
    }
    catch (const std::bad_alloc&)
    {
        value = nullptr;
    }
}

StateObject::StateObject (const std::vector<StateObject>& items)
{
    try
    {
        Node::Array copies;
        copies.reserve (items.size());
        for (const auto& item : items)
            if (item.value != nullptr)
                copies.push_back (deepCopy (*item.value));
        value = makeNode (std::move (copies));
    }
    catch (const std::bad_alloc&)
    {
        value = nullptr;
    }
}

// Items are still copied deeply: a moved-in handle may share its document with others.
StateObject::StateObject (std::vector<StateObject>&& items) : StateObject (static_cast<const std::vector<StateObject>&> (items)) {}

#undef VORN_NO_VALUE_ON_BAD_ALLOC

StateObject::StateObject (std::shared_ptr<Node> node) noexcept : value (std::move (node)) {}

StateObject::~StateObject() = default;

StateObject StateObject::fromInteger (bool isSigned, std::int64_t signedValue, std::uint64_t unsignedValue)
{
    if (isSigned && signedValue < 0)
        return StateObject (makeNode (signedValue));
    return StateObject (makeNode (isSigned ? static_cast<std::uint64_t> (signedValue) : unsignedValue));
}

StateObject StateObject::null() { return StateObject (makeNode (nullptr)); }

StateObject StateObject::array() { return StateObject (makeNode (Node::Array {})); }

// Readers ---------------------------------------------------------------------------------------

bool StateObject::isObject() const noexcept { return value != nullptr && std::holds_alternative<Node::Object> (value->data); }
bool StateObject::isArray() const noexcept { return value != nullptr && std::holds_alternative<Node::Array> (value->data); }
bool StateObject::isString() const noexcept { return value != nullptr && std::holds_alternative<std::string> (value->data); }
bool StateObject::isBool() const noexcept { return value != nullptr && std::holds_alternative<bool> (value->data); }
bool StateObject::isNull() const noexcept { return value != nullptr && std::holds_alternative<std::nullptr_t> (value->data); }

bool StateObject::isNumber() const noexcept
{
    return value != nullptr
        && (std::holds_alternative<std::uint64_t> (value->data) || std::holds_alternative<std::int64_t> (value->data)
            || std::holds_alternative<double> (value->data));
}

double StateObject::getNumber() const noexcept
{
    if (value == nullptr)
        return 0.0;
    if (const auto* u = std::get_if<std::uint64_t> (&value->data))
        return static_cast<double> (*u);
    if (const auto* s = std::get_if<std::int64_t> (&value->data))
        return static_cast<double> (*s);
    if (const auto* d = std::get_if<double> (&value->data))
        return *d;
    return 0.0;
}

bool StateObject::getBool() const noexcept
{
    const auto* flag = value != nullptr ? std::get_if<bool> (&value->data) : nullptr;
    return flag != nullptr && *flag;
}

std::string StateObject::getString() const
{
    const auto* text = value != nullptr ? std::get_if<std::string> (&value->data) : nullptr;
    return text != nullptr ? std::string (upToFirstZero (*text)) : std::string();
}

std::size_t StateObject::size() const noexcept
{
    if (const auto* object = objectOf (value))
        return object->size();
    if (value != nullptr)
        if (const auto* array = std::get_if<Node::Array> (&value->data))
            return array->size();
    return 0;
}

std::vector<StateObject> StateObject::getArrayOfObjects() const
{
    std::vector<StateObject> items;
    if (value != nullptr)
        if (const auto* array = std::get_if<Node::Array> (&value->data))
            for (const auto& item : *array)
                items.push_back (StateObject (item));
    return items;
}

StateObject StateObject::at (const std::string& key) const
{
    const auto name = upToFirstZero (key);
    if (auto* object = objectOf (value))
        if (auto* member = object->findFirst (name))
            return StateObject (member->second);
    throw std::out_of_range ("Key not found: " + key);
}

bool StateObject::contains (const std::string& key) const
{
    auto* object = objectOf (value);
    return object != nullptr && object->findFirst (upToFirstZero (key)) != nullptr;
}

// Writers ---------------------------------------------------------------------------------------

void StateObject::insert_or_assign (const std::string& key, StateObject newValue)
{
    try
    {
        const auto name = upToFirstZero (key);
        auto copy = newValue.value != nullptr ? deepCopy (*newValue.value) : nullptr;

        auto* object = objectOf (value);
        if (object == nullptr)
            return;

        if (copy != nullptr)
            object->assign (name, std::move (copy));
        else
            object->eraseAll (name);
    }
    catch (const std::bad_alloc&)
    {
        // the object stays as it was
    }
}

void StateObject::erase (const std::string& key)
{
    if (auto* object = objectOf (value))
        object->eraseAll (upToFirstZero (key));
}

StateObject StateObject::copy() const { return StateObject (value != nullptr ? deepCopy (*value) : nullptr); }

void StateObject::applyMergePatch (const StateObject& patch)
{
    if (patch.value == nullptr)
        return;

    if (! std::holds_alternative<Node::Object> (patch.value->data))
    {
        auto copy = deepCopy (*patch.value);
        if (value == nullptr)
            value = std::move (copy);
        else
            value->data = std::move (copy->data);
        return;
    }

    // The merge copies what it takes from the patch, but a patch that overlaps this value would
    // change under it: work from a copy then.
    const bool overlaps = value != nullptr && (holds (*value, patch.value.get()) || holds (*patch.value, value.get()));
    const auto patchNode = overlaps ? deepCopy (*patch.value) : patch.value;

    if (value == nullptr)
        value = std::make_shared<Node>();
    mergeObjectInto (*value, std::get<Node::Object> (patchNode->data));
}

StateObject StateObject::mergePatch (const StateObject& target, const StateObject& patch)
{
    auto result = target.copy();
    result.applyMergePatch (patch);
    return result;
}

// Text forms ------------------------------------------------------------------------------------

std::string StateObject::serialize (const StateObject& object)
{
    std::string text;
    if (object.value != nullptr)
        writeValue (text, *object.value);
    return text;
}

std::string StateObject::serializeAndEscape (const StateObject& object)
{
    const auto text = serialize (object);
    if (text.empty())
        return {};
    std::string literal;
    writeString (literal, text);
    return literal;
}

StateObject StateObject::parseJSON (std::string_view text)
{
    // The reader takes a zero byte for the end of the text; JSON allows one nowhere (not even
    // inside a string), so such a text is not JSON.
    if (text.find ('\0') != std::string_view::npos)
        return StateObject();

    try
    {
        TreeBuilder builder;
        if (nlohmann::json::sax_parse (text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false)
            && builder.root != nullptr)
            return StateObject (std::move (builder.root));
    }
    catch (const std::bad_alloc&)
    {
    }
    catch (const nlohmann::json::exception&)
    {
    }
    return StateObject();
}

// Iteration -------------------------------------------------------------------------------------

StateObject::iterator StateObject::begin() const { return iterator (objectOf (value) != nullptr ? value : nullptr, 0); }

StateObject::iterator StateObject::end() const { return iterator (nullptr, 0); }

bool StateObject::iterator::atEnd() const noexcept
{
    const auto* object = objectOf (node);
    return object == nullptr || index >= object->size();
}

bool StateObject::iterator::operator== (const iterator& other) const noexcept
{
    if (atEnd() || other.atEnd())
        return atEnd() && other.atEnd();
    return node == other.node && index == other.index;
}

StateObject::iterator::value_type StateObject::iterator::operator*() const
{
    const auto& member = std::get<Node::Object> (node->data).at (index);
    return { member.first, StateObject (member.second) };
}
