#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One message between the plug-in and its web-view helper process: a JSON header and a body of
// raw bytes (a resource's content, a script, a call's arguments). On the wire: the header's and the
// body's byte counts as two little-endian 32-bit integers, then the header text, then the body.
struct BridgeFrame
{
    nlohmann::json header;
    std::string body;

    /** The frame's bytes as they are written. */
    std::string encode() const;

    /** Headers and bodies larger than this are refused: the reader then reports a broken stream. */
    static constexpr std::uint32_t maxPartBytes = 256u * 1024u * 1024u;
};

// Cuts a byte stream into frames. Bytes may arrive in pieces of any size.
class BridgeFrameReader
{
public:
    void append (const char* data, std::size_t size) { pending.append (data, size); }

    /** The next complete frame, or nothing while one is incomplete or the stream is broken. */
    std::optional<BridgeFrame> next();

    /** True once the stream held something that is no frame; nothing more is read from it. */
    bool isBroken() const { return broken; }

private:
    std::string pending;
    std::size_t readPosition = 0;
    bool broken = false;
};
