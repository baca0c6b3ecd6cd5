#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The members of a JSON object in insertion order, with an index by key beside them once there
// are more than a few, so that a look-up takes constant time and a merge of k members into n
// takes O(n + k). A key may occur more than once (parsed text keeps duplicates); look-ups find
// the first. Value is the type of the member values (held as shared pointers).
template <typename Value>
class OrderedMembers
{
public:
    using Member = std::pair<std::string, std::shared_ptr<Value>>;
    static constexpr std::size_t npos = static_cast<std::size_t> (-1);

    std::size_t size() const noexcept { return items.size(); }
    // False only when no key is known to occur twice.
    bool mayHoldDuplicates() const noexcept { return duplicatesPossible; }
    bool empty() const noexcept { return items.empty(); }
    const Member& operator[] (std::size_t i) const noexcept { return items[i]; }
    Member& operator[] (std::size_t i) noexcept { return items[i]; }
    const Member& at (std::size_t i) const { return items.at (i); }
    auto begin() const noexcept { return items.begin(); }
    auto end() const noexcept { return items.end(); }

    void reserve (std::size_t n) { items.reserve (n); }

    // Replaces the members with those of [first, last), in order (duplicates kept).
    template <typename Iterator>
    void assignFrom (Iterator first, Iterator last)
    {
        items.assign (first, last);
        rebuildIndex();
    }

    // Replaces the members with other's keys and copy (value) of each of its values, in order.
    template <typename CopyValue>
    void copyFrom (const OrderedMembers& other, CopyValue&& copy)
    {
        std::vector<Member> copied;
        copied.reserve (other.items.size());
        for (const auto& [key, value] : other.items)
            copied.emplace_back (key, copy (*value));
        items = std::move (copied);
        slots.clear();
        duplicatesPossible = other.duplicatesPossible;
        if (! other.slots.empty())
            slots = other.slots; // the same keys at the same places
    }

    // Position of the first member named key, or npos.
    std::size_t firstIndexOf (std::string_view key) const noexcept
    {
        if (slots.empty())
        {
            for (std::size_t i = 0; i < items.size(); ++i)
                if (items[i].first == key)
                    return i;
            return npos;
        }
        for (auto s = hashOf (key) & mask();; s = (s + 1) & mask())
        {
            const auto position = slots[s];
            if (position == 0)
                return npos;
            if (items[position - 1].first == key)
                return position - 1;
        }
    }

    // The first member named key, or nullptr.
    Member* findFirst (std::string_view key) noexcept
    {
        const auto i = firstIndexOf (key);
        return i == npos ? nullptr : &items[i];
    }
    const Member* findFirst (std::string_view key) const noexcept
    {
        const auto i = firstIndexOf (key);
        return i == npos ? nullptr : &items[i];
    }

    // Appends a member, even when the key is there already.
    void append (std::string key, std::shared_ptr<Value> value)
    {
        if (slots.empty() && ! duplicatesPossible && firstIndexOf (key) != npos)
            duplicatesPossible = true;
        items.emplace_back (std::move (key), std::move (value));
        if (! slots.empty() && 2 * items.size() <= slots.size())
            addToIndex (items.size() - 1);
        else if (items.size() > linearScanLimit)
            rebuildIndex();
    }

    // The first member named key gets value and keeps its place; later ones of that name go.
    // Without such a member the pair is appended.
    void assign (std::string_view key, std::shared_ptr<Value> value)
    {
        const auto i = firstIndexOf (key);
        if (i == npos)
        {
            append (std::string (key), std::move (value));
            return;
        }
        items[i].second = std::move (value);
        if (duplicatesPossible)
            rebuild ([&, first = &items[i]] (const Member& m) { return &m == first || m.first != key; }, {});
    }

    // Removes every member named key.
    void eraseAll (std::string_view key)
    {
        if (firstIndexOf (key) != npos)
            rebuild ([key] (const Member& m) { return m.first != key; }, {});
    }

    // Keeps the members for which keep() is true, in order, then appends `added` in its order.
    template <typename Keep>
    void rebuild (Keep&& keep, std::vector<Member>&& added)
    {
        std::vector<Member> kept;
        kept.reserve (items.size() + added.size());
        for (auto& m : items)
            if (keep (static_cast<const Member&> (m)))
                kept.push_back (std::move (m));
        for (auto& m : added)
            kept.push_back (std::move (m));
        items = std::move (kept);
        rebuildIndex();
    }

private:
    // Objects this small are searched member by member.
    static constexpr std::size_t linearScanLimit = 8;

    static std::size_t hashOf (std::string_view key) noexcept { return std::hash<std::string_view> {}(key); }
    std::size_t mask() const noexcept { return slots.size() - 1; }

    // Enters the member at i unless an earlier one has its key (which then stays the first).
    void addToIndex (std::size_t i)
    {
        const std::string_view key = items[i].first;
        for (auto s = hashOf (key) & mask();; s = (s + 1) & mask())
        {
            auto& position = slots[s];
            if (position == 0)
            {
                position = i + 1;
                return;
            }
            if (items[position - 1].first == key)
            {
                duplicatesPossible = true;
                return;
            }
        }
    }

    void rebuildIndex()
    {
        slots.clear();
        duplicatesPossible = false;
        if (items.size() <= linearScanLimit)
        {
            for (std::size_t i = 0; i < items.size() && ! duplicatesPossible; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (items[j].first == items[i].first)
                        duplicatesPossible = true;
            return;
        }
        std::size_t capacity = 16;
        while (capacity < 2 * items.size())
            capacity *= 2;
        slots.assign (capacity * 2, 0); // at most a quarter full, so growing by appends is rare
        for (std::size_t i = 0; i < items.size(); ++i)
            addToIndex (i);
    }

    std::vector<Member> items;
    // Open addressing: position + 1 of the first member of each key, 0 for an empty slot; empty
    // while the object is small enough to scan.
    std::vector<std::size_t> slots;
    // False only when no key is known to occur twice.
    bool duplicatesPossible = false;
};
