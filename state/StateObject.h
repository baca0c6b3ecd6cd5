#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// A handle to one value inside a shared, mutable JSON document.
//
// Copies of a handle, and the handles returned by at(), getArrayOfObjects() and iteration, point
// into the same document: a change made through one is seen through all of them. Every
// constructor that takes a plain value makes a new document; insert_or_assign() copies the given
// value deeply into this document, so documents never share values.
//
// Objects keep their members in insertion order and may hold a key more than once (parsed text
// keeps duplicates); lookups take the first member of that name. A handle may hold no value (a
// null character pointer, a failed allocation); it reads as nothing and writes as an empty text.
//
// No lock: a document is used by one thread at a time (the state document under its mutex).
class StateObject
{
public:
    struct Node;

    /** An empty object. */
    StateObject();
    /** A string holding the text up to its first zero byte. */
    StateObject (const std::string& text);
    StateObject (std::string&& text);
    /** The same; a null pointer gives a handle with no value. */
    StateObject (const char* text);
    /** A real number. */
    StateObject (double number);
    /** true or false. */
    StateObject (bool flag);
    /** An integer number (signed or unsigned as given). */
    template <typename Int, std::enable_if_t<std::is_integral_v<Int> && ! std::is_same_v<Int, bool>, int> = 0>
    StateObject (Int number) : StateObject (fromInteger (std::is_signed_v<Int>, static_cast<std::int64_t> (number), static_cast<std::uint64_t> (number)))
    {
    }
    /** An array of real numbers, each float widened to double. */
    StateObject (const std::vector<float>& numbers);
    /** An array of deep copies of the items' values; items with no value are skipped. */
    StateObject (const std::vector<StateObject>& items);
    StateObject (std::vector<StateObject>&& items);

    StateObject (const StateObject&) = default;
    StateObject (StateObject&&) noexcept = default;
    StateObject& operator= (const StateObject&) = default;
    StateObject& operator= (StateObject&&) noexcept = default;
    ~StateObject();

    /** JSON null, e.g. for a merge-patch member that removes. */
    static StateObject null();
    /** An empty array. */
    static StateObject array();

    // Readers --------------------------------------------------------------------------------

    bool hasValue() const noexcept { return value != nullptr; }
    /** True when both handles refer to the very same value (not merely an equal one). */
    bool sharesValueWith (const StateObject& other) const noexcept { return value != nullptr && value == other.value; }
    bool isObject() const noexcept;
    bool isArray() const noexcept;
    bool isString() const noexcept;
    bool isNumber() const noexcept;
    bool isBool() const noexcept;
    bool isNull() const noexcept;

    /** Any JSON number as a double; anything else (or no value) reads as 0. */
    double getNumber() const noexcept;
    /** True only for JSON true. */
    bool getBool() const noexcept;
    /** A string's text up to its first zero byte; empty for anything else. */
    std::string getString() const;
    /** Members of an object or elements of an array; 0 otherwise. */
    std::size_t size() const noexcept;

    /** One handle per array element, in order, into this document; empty for a non-array. */
    std::vector<StateObject> getArrayOfObjects() const;

    /** The value of the first member named key; throws std::out_of_range "Key not found: " + key. */
    StateObject at (const std::string& key) const;
    /** True when this is an object with a member named key. */
    bool contains (const std::string& key) const;

    /** Sets key to a deep copy of value: the first such member is replaced in place and later
        duplicates are removed, or the pair is appended. A value-less handle removes key.
        Nothing changes when this is not an object. */
    void insert_or_assign (const std::string& key, StateObject value);
    /** The same, for a state that the merge patch next is applied to right after: where next
        replaces the member whole (null or not an object there) nothing is set, and of an object
        value the members next replaces whole are left out. The state after both is the same. */
    void insert_or_assign (const std::string& key, const StateObject& value, const StateObject& next);
    /** Removes every member named key; nothing happens for a non-object. */
    void erase (const std::string& key);

    /** A deep copy of this value in a new document. */
    StateObject copy() const;

    /** Applies a JSON Merge Patch (RFC 7396) to this value in place: a null member removes,
        objects merge recursively, anything else replaces. Handles into the document stay valid. */
    void applyMergePatch (const StateObject& patch);
    /** The same, for a state that the merge patch next is applied to right after: the members
        next replaces whole are left alone. The state after both is the same. */
    void applyMergePatch (const StateObject& patch, const StateObject& next);
    /** The same, free to move the patch's values into this document instead of copying them
        when no other handle holds the patch or them; the handle given is left with no value. */
    void applyMergePatch (StateObject&& patch);
    /** The merge patch of target with patch, in a new document (target is left alone). */
    static StateObject mergePatch (const StateObject& target, const StateObject& patch);

    // Text forms -----------------------------------------------------------------------------

    /** Compact JSON text. Non-finite numbers are written as null; bytes that are not valid UTF-8
        are written as U+FFFD. A handle with no value gives an empty text. */
    static std::string serialize (const StateObject& object);
    /** The compact text written once more as one JSON string literal (the payload of script calls);
        the empty text when there is nothing to write. */
    static std::string serializeAndEscape (const StateObject& object);
    /** Strict JSON (RFC 8259) into a new document; text that is not valid JSON gives an empty object. */
    static StateObject parseJSON (std::string_view text);
    /** The same reader, with nothing for text that is not valid JSON or nests too deep. */
    static std::optional<StateObject> parseStrictJSON (std::string_view text);

    /** Nesting deeper than this is refused by parseJSON (it keeps deep copies off the stack's edge). */
    static constexpr int maxNestingDepth = 512;

    // Iteration over an object's members: (key, handle to the value). Empty for a non-object.
    class iterator
    {
    public:
        using value_type = std::pair<std::string, StateObject>;
        using difference_type = std::ptrdiff_t;

        value_type operator*() const;
        iterator& operator++() noexcept
        {
            ++index;
            return *this;
        }
        bool operator== (const iterator& other) const noexcept;
        bool operator!= (const iterator& other) const noexcept { return ! (*this == other); }

    private:
        friend class StateObject;
        iterator (std::shared_ptr<Node> objectNode, std::size_t position) : node (std::move (objectNode)), index (position) {}
        bool atEnd() const noexcept;

        std::shared_ptr<Node> node;
        std::size_t index = 0;
    };

    iterator begin() const;
    iterator end() const;

private:
    explicit StateObject (std::shared_ptr<Node> node) noexcept;
    static StateObject fromInteger (bool isSigned, std::int64_t signedValue, std::uint64_t unsignedValue);

    // The handle's value; the node keeps everything below it alive. Null: no value.
    std::shared_ptr<Node> value;
};
