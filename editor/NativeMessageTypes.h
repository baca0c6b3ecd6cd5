#pragma once

#include "editor/PageValue.h"

#include <span>
#include <string_view>

class WebViewEditor;

// The page's message types and the branch that carries out each. A branch gets the editor and the
// whole argument array (the type at position 0) and reads its own arguments by position.
namespace NativeMessageTypes
{
using Branch = PageResult (*) (WebViewEditor& editor, const PageValue& args);

struct Entry
{
    std::string_view type;
    /** nullptr while the type has no branch: it answers null like an unknown type. */
    Branch branch;
};

/** Every message type, in the order the handler tests them. */
std::span<const Entry> all();

/** The entry whose type equals text exactly (bytes and length), or nullptr. */
const Entry* find (std::string_view text);
} // namespace NativeMessageTypes
