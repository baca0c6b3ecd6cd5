#include "state/StateObject.h"

#include "state/JsonLexer.h"
#include "state/OrderedMembers.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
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

    // User-provided, so that a new node is not zero-filled before its value is made.
    Node() noexcept {}
    template <typename T>
    explicit Node (std::in_place_t, T&& content) : data (std::forward<T> (content))
    {
    }

    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;
};

namespace
{
using Node = StateObject::Node;
using NodePtr = std::shared_ptr<Node>;

// Every value of a document is one allocation (the node with its shared count). Freed blocks of
// that size are kept per thread for the next nodes, so parsing, copying and merging do not pay
// the general allocator for each value. A block freed on another thread than it was made on
// joins that thread's cache. Sanitizer builds use the general allocator throughout.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool cacheNodeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool cacheNodeBlocks = false;
#else
constexpr bool cacheNodeBlocks = true;
#endif
#else
constexpr bool cacheNodeBlocks = true;
#endif

struct FreeBlock
{
    FreeBlock* next;
};

// Plain thread-locals (no destructor), usable until the thread ends; the guard below empties the
// cache when the thread ends and turns it off for whatever is freed after that.
thread_local FreeBlock* cachedBlocks = nullptr;
thread_local std::size_t cachedBlockCount = 0;
thread_local bool blockCacheClosed = false;
constexpr std::size_t maxCachedBlocks = 1u << 16;

struct BlockCacheGuard
{
    bool touched = false;
    ~BlockCacheGuard()
    {
        blockCacheClosed = true;
        while (cachedBlocks != nullptr)
        {
            auto* next = cachedBlocks->next;
            ::operator delete (cachedBlocks);
            cachedBlocks = next;
        }
        cachedBlockCount = 0;
    }
};
thread_local BlockCacheGuard blockCacheGuard;

template <typename T>
struct NodeAllocator
{
    using value_type = T;

    NodeAllocator() noexcept = default;
    template <typename U>
    NodeAllocator (const NodeAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n)
    {
        if (cacheNodeBlocks && n == 1 && cachedBlocks != nullptr)
        {
            auto* block = cachedBlocks;
            cachedBlocks = block->next;
            --cachedBlockCount;
            return reinterpret_cast<T*> (block);
        }
        return static_cast<T*> (::operator new (n * sizeof (T)));
    }

    void deallocate (T* pointer, std::size_t n) noexcept
    {
        if (cacheNodeBlocks && n == 1 && ! blockCacheClosed && cachedBlockCount < maxCachedBlocks)
        {
            blockCacheGuard.touched = true; // makes sure the guard exists on this thread
            auto* block = reinterpret_cast<FreeBlock*> (pointer);
            block->next = cachedBlocks;
            cachedBlocks = block;
            ++cachedBlockCount;
            return;
        }
        ::operator delete (pointer);
    }

    template <typename U>
    bool operator== (const NodeAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!= (const NodeAllocator<U>&) const noexcept
    {
        return false;
    }
};

// Only the node blocks (all of one size) go through the cache.
NodePtr newNode() { return std::allocate_shared<Node> (NodeAllocator<Node> {}); }

template <typename T>
NodePtr makeNode (T&& content)
{
    return std::allocate_shared<Node> (NodeAllocator<Node> {}, std::in_place, std::forward<T> (content));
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
    if (const auto* array = std::get_if<Node::Array> (&source.data))
    {
        Node::Array items;
        items.reserve (array->size());
        for (const auto& item : *array)
            items.push_back (deepCopy (*item));
        return makeNode (std::move (items));
    }
    if (const auto* object = std::get_if<Node::Object> (&source.data))
    {
        Node::Object members;
        members.copyFrom (*object, [] (const Node& value) { return deepCopy (value); });
        return makeNode (std::move (members));
    }
    return std::allocate_shared<Node> (NodeAllocator<Node> {}, std::in_place, source.data);
}

// True when no handle and no other document holds node or anything below it: the node may move
// into another document as it is.
bool uniquelyOwned (const NodePtr& node) noexcept
{
    if (node.use_count() != 1)
        return false;
    if (const auto* array = std::get_if<Node::Array> (&node->data))
    {
        for (const auto& item : *array)
            if (! uniquelyOwned (item))
                return false;
    }
    else if (const auto* object = std::get_if<Node::Object> (&node->data))
    {
        for (const auto& member : *object)
            if (! uniquelyOwned (member.second))
                return false;
    }
    return true;
}

// With take, values of the patch that nothing else holds move into the target instead of being
// copied, leaving empty member values in the patch: take only for a patch object that no handle
// holds, whose root the caller empties afterwards.
void mergeObjectInto (Node& target, Node::Object& patch, bool take, const Node::Object* next = nullptr);

// What a merge patch applied next does to the member named key, for the merge before it: the
// member of next of that name when next names it once (next holds no key twice), else null.
const NodePtr* nextMember (const Node::Object* next, std::string_view key) noexcept
{
    if (next == nullptr || next->mayHoldDuplicates())
        return nullptr;
    const auto* member = next->findFirst (key);
    return member != nullptr ? &member->second : nullptr;
}

// True when the next merge replaces the member whole (null or not an object there): what is set
// before under that key is not seen afterwards, wherever it stands.
bool replacedNext (const NodePtr* member) noexcept
{
    return member != nullptr && ! std::holds_alternative<Node::Object> ((*member)->data);
}

// The object the next merge merges into the member, or null.
const Node::Object* nextObject (const NodePtr* member) noexcept
{
    return member != nullptr ? std::get_if<Node::Object> (&(*member)->data) : nullptr;
}

// A deep copy of source leaving out the members that the next merge replaces whole.
NodePtr deepCopyBefore (const Node& source, const Node::Object* next)
{
    const auto* object = std::get_if<Node::Object> (&source.data);
    if (object == nullptr || next == nullptr || next->mayHoldDuplicates())
        return deepCopy (source);
    std::vector<Node::Member> kept;
    kept.reserve (object->size());
    for (const auto& [key, value] : *object)
    {
        const auto* member = nextMember (next, key);
        if (! replacedNext (member))
            kept.emplace_back (key, deepCopyBefore (*value, nextObject (member)));
    }
    Node::Object members;
    members.assignFrom (std::make_move_iterator (kept.begin()), std::make_move_iterator (kept.end()));
    return makeNode (std::move (members));
}

bool isScalar (const Node& node) noexcept
{
    return ! std::holds_alternative<Node::Object> (node.data) && ! std::holds_alternative<Node::Array> (node.data);
}

// Sets member, the value of a target member that stays where it is, to what merging patchValue
// (not null) over it makes.
void patchMemberInPlace (NodePtr& member, NodePtr& patchValue, bool take)
{
    if (auto* patchObject = std::get_if<Node::Object> (&patchValue->data))
    {
        if (! std::holds_alternative<Node::Object> (member->data))
            member = makeNode (Node::Object {});
        mergeObjectInto (*member, *patchObject, take && patchValue.use_count() == 1);
    }
    else if (take && uniquelyOwned (patchValue))
        member = std::move (patchValue);
    else if (member.use_count() == 1 && isScalar (*member) && isScalar (*patchValue))
        member->data = patchValue->data; // no handle holds the old value: overwritten where it is
    else
        member = deepCopy (*patchValue);
}

// The merge of patch into members when it keeps every member where it is: neither object holds a
// key twice, the patch removes no member, and the members it names are the last ones, in the
// patch's order, before any key it adds. False, nothing changed, otherwise.
bool mergeKeepingPlaces (Node::Object& members, Node::Object& patch, bool take)
{
    if (members.mayHoldDuplicates() || patch.mayHoldDuplicates())
        return false;

    std::vector<std::size_t> places (patch.size(), Node::Object::npos);
    std::size_t named = 0, first = 0, last = 0;
    bool adds = false;
    for (std::size_t i = 0; i < patch.size(); ++i)
    {
        const auto place = members.firstIndexOf (patch[i].first);
        const bool removes = std::holds_alternative<std::nullptr_t> (patch[i].second->data);
        if (place == Node::Object::npos)
        {
            adds = adds || ! removes;
            continue;
        }
        if (removes || adds || (named > 0 && place <= last))
            return false;
        if (named == 0)
            first = place;
        places[i] = last = place;
        ++named;
    }
    // strictly increasing places from size - named to the last member: exactly the last ones
    if (named > 0 && (first != members.size() - named || last + 1 != members.size()))
        return false;

    for (std::size_t i = 0; i < patch.size(); ++i)
    {
        auto& [key, patchValue] = patch[i];
        if (places[i] != Node::Object::npos)
            patchMemberInPlace (members[places[i]].second, patchValue, take);
        else if (! std::holds_alternative<std::nullptr_t> (patchValue->data))
        {
            NodePtr added = makeNode (Node::Object {});
            if (std::holds_alternative<Node::Object> (patchValue->data))
                patchMemberInPlace (added, patchValue, take);
            else if (take && uniquelyOwned (patchValue))
                added = std::move (patchValue);
            else
                added = deepCopy (*patchValue);
            members.append (key, std::move (added));
        }
    }
    return true;
}

// With next, a merge patch that the caller applies right after this one, the members that next
// replaces whole are left as they are (their value and place are not seen after next).
void mergeObjectInto (Node& target, Node::Object& patch, bool take, const Node::Object* next)
{
    if (! std::holds_alternative<Node::Object> (target.data))
        target.data = Node::Object {};

    auto& members = std::get<Node::Object> (target.data);
    if (next == nullptr && mergeKeepingPlaces (members, patch, take))
        return;
    if (next != nullptr && next->mayHoldDuplicates())
        next = nullptr;

    // What each patched key ends as (null: removed), in the order the patch first names it; a key
    // the patch names twice takes its members in turn.
    std::vector<Node::Member> patched;
    std::vector<std::size_t> slotOf (patch.size(), Node::Object::npos);
    bool touchesTarget = false;

    for (std::size_t i = 0; i < patch.size(); ++i)
    {
        auto& [key, patchValue] = patch[i];
        const auto* following = nextMember (next, key);
        if (replacedNext (following))
            continue;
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
        else if (auto* patchObject = std::get_if<Node::Object> (&patchValue->data))
        {
            if (result == nullptr || ! std::holds_alternative<Node::Object> (result->data))
                result = makeNode (Node::Object {});
            // a nested patch object that a handle holds is left whole
            mergeObjectInto (*result, *patchObject, take && patchValue.use_count() == 1, nextObject (following));
        }
        else if (take && uniquelyOwned (patchValue))
        {
            // Only this patch, held by nothing else, sees the gap; its root is emptied after the merge.
            result = std::move (patchValue);
        }
        else
        {
            result = deepCopyBefore (*patchValue, nextObject (following));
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

    // members the patch names go (a key left to the next merge stays)
    members.rebuild ([&patch, next] (const Node::Member& m) { return patch.findFirst (m.first) == nullptr || replacedNext (nextMember (next, m.first)); },
                     std::move (added));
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

void writeString (std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";

    out.push_back ('"');

    for (std::size_t i = 0; i < text.size();)
    {
        // a run of bytes written as they are
        const auto run = i;
        i = static_cast<std::size_t> (JsonLexer::plainRunEnd (text.data() + i, text.data() + text.size()) - text.data());
        out.append (text.data() + run, i - run);
        if (i == text.size())
            break;

        const auto c = static_cast<unsigned char> (text[i]);

        if (c >= 0x80)
        {
            if (const auto length = JsonLexer::utf8SequenceLength (text.substr (i)); length > 0)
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
                out.append ("\\u00");
                out.push_back (hex[c >> 4]);
                out.push_back (hex[c & 0xF]);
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
// The reference reader: every text the one-pass read below does not take ends up here.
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

// The reference reader: nlohmann-json's strict parser. Null when the text is not JSON or nests
// deeper than the limit.
NodePtr parseWithReference (std::string_view text)
{
    try
    {
        TreeBuilder builder;
        if (nlohmann::json::sax_parse (text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false))
            return std::move (builder.root);
    }
    catch (const nlohmann::json::exception&)
    {
    }
    return nullptr;
}

// Builds the tree for the lexer's one-pass read: the same tree as the reference reader for every
// text the read takes. It refuses a number beyond a double's range; the reference reader then
// has the last word, error or not.
class NodeBuilder
{
public:
    // a level for each depth the lexer opens, so that a level's place never moves
    NodeBuilder()
    {
        memberScratch.reserve (JsonLexer::maxDepth + 1);
        itemScratch.reserve (JsonLexer::maxDepth + 1);
    }

    void null (NodePtr& out) { out = makeNode (nullptr); }
    void boolean (NodePtr& out, bool flag) { out = makeNode (flag); }

    // A number as the reference reader types it: an integer that fits as unsigned (or, with a
    // minus, as signed) 64 bits, else a double.
    bool number (NodePtr& out, const JsonLexer::Number& scanned)
    {
        if (std::uint64_t magnitude = 0; scanned.magnitude (magnitude))
        {
            constexpr auto signedMax = static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max());
            if (! scanned.negative)
            {
                out = makeNode (magnitude);
                return true;
            }
            if (magnitude <= signedMax)
            {
                out = makeNode (-static_cast<std::int64_t> (magnitude));
                return true;
            }
            if (magnitude == signedMax + 1)
            {
                out = makeNode (std::numeric_limits<std::int64_t>::min());
                return true;
            }
            // beyond 64 bits: a double, as below
        }
        double real = 0.0;
        if (! scanned.toDouble (real))
            return false;
        out = makeNode (real);
        return true;
    }

    std::string& string (NodePtr& out)
    {
        out = newNode();
        out->data = std::string();
        return std::get<std::string> (out->data);
    }

    // Members and items of the containers open at each depth, gathered before each container is
    // made at its final size. A level is empty when its container opens: the one before it there
    // was made (and emptied) before.
    std::vector<Node::Member>& beginObject (NodePtr&, int depth) { return levelAt (memberScratch, depth); }
    NodePtr* member (std::vector<Node::Member>& members, std::string&& key) { return &members.emplace_back (std::move (key), nullptr).second; }

    void endObject (NodePtr& out, std::vector<Node::Member>& members)
    {
        Node::Object object;
        object.assignFrom (std::make_move_iterator (members.begin()), std::make_move_iterator (members.end()));
        members.clear();
        out = makeNode (std::move (object));
    }

    Node::Array& beginArray (NodePtr&, int depth) { return levelAt (itemScratch, depth); }
    NodePtr& item (Node::Array& items) { return items.emplace_back(); }

    void endArray (NodePtr& out, Node::Array& items)
    {
        Node::Array array (std::make_move_iterator (items.begin()), std::make_move_iterator (items.end()));
        items.clear();
        out = makeNode (std::move (array));
    }

private:
    std::vector<std::vector<Node::Member>> memberScratch;
    std::vector<Node::Array> itemScratch;

    template <typename Level>
    static Level& levelAt (std::vector<Level>& levels, int depth)
    {
        if (levels.size() <= static_cast<std::size_t> (depth))
            levels.resize (static_cast<std::size_t> (depth) + 1);
        return levels[static_cast<std::size_t> (depth)];
    }
};

NodePtr parseText (std::string_view text)
{
    // The reader takes a zero byte for the end of the text; JSON allows one nowhere (not even
    // inside a string), so such a text is not JSON.
    if (text.find ('\0') != std::string_view::npos)
        return nullptr;
    NodePtr root;
    NodeBuilder builder;
    if (JsonLexer (text).read (builder, root))
        return root;
    return parseWithReference (text);
}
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

namespace
{
// A merge patch of patch into value (in place); with take, patch's values may move in and patch
// ends as an empty object.
void mergePatchInto (NodePtr& value, const NodePtr& patch, bool take, const Node::Object* next = nullptr)
{
    if (patch == nullptr)
        return;

    if (! std::holds_alternative<Node::Object> (patch->data))
    {
        auto copy = deepCopy (*patch);
        if (value == nullptr)
            value = std::move (copy);
        else
            value->data = std::move (copy->data);
        return;
    }

    // The merge copies what it takes from the patch, but a patch that overlaps this value would
    // change under it: work from a copy then. A node that only one handle holds is inside no
    // other value, so the trees need no search then.
    const bool overlaps = value != nullptr
                       && ((patch.use_count() > 1 && holds (*value, patch.get())) || (value.use_count() > 1 && holds (*patch, value.get())));
    const auto patchNode = overlaps ? deepCopy (*patch) : patch;
    // values move out of a patch root that only this merge holds (a copy, or one handed over)
    const bool takeValues = overlaps || (take && patch.use_count() == 1);

    if (value == nullptr)
        value = newNode();
    mergeObjectInto (*value, std::get<Node::Object> (patchNode->data), takeValues, next);
    if (takeValues)
        patchNode->data = Node::Object {};
}
} // namespace

void StateObject::applyMergePatch (const StateObject& patch) { mergePatchInto (value, patch.value, false); }

void StateObject::applyMergePatch (const StateObject& patch, const StateObject& next)
{
    const auto* nextObject = next.value != nullptr ? std::get_if<Node::Object> (&next.value->data) : nullptr;
    if (nextObject == nullptr || patch.value == nullptr || ! std::holds_alternative<Node::Object> (patch.value->data))
        return applyMergePatch (patch);
    mergePatchInto (value, patch.value, false, nextObject);
}

void StateObject::insert_or_assign (const std::string& key, const StateObject& newValue, const StateObject& next)
{
    const auto* nextObject = next.value != nullptr ? std::get_if<Node::Object> (&next.value->data) : nullptr;
    auto* object = objectOf (value);
    if (nextObject == nullptr || nextObject->mayHoldDuplicates() || object == nullptr || newValue.value == nullptr)
        return insert_or_assign (key, newValue);
    const auto name = upToFirstZero (key);
    const auto* following = nextMember (nextObject, name);
    if (replacedNext (following))
        return;
    try
    {
        object->assign (name, deepCopyBefore (*newValue.value, ::nextObject (following)));
    }
    catch (const std::bad_alloc&)
    {
        // the object stays as it was
    }
}

void StateObject::applyMergePatch (StateObject&& patch)
{
    const auto taken = std::move (patch.value);
    mergePatchInto (value, taken, true);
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
    if (auto parsed = parseStrictJSON (text))
        return std::move (*parsed);
    return StateObject();
}

std::optional<StateObject> StateObject::parseStrictJSON (std::string_view text)
{
    try
    {
        if (auto root = parseText (text))
            return StateObject (std::move (root));
    }
    catch (const std::bad_alloc&)
    {
    }
    return std::nullopt;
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
