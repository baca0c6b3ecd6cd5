#include "editor/BridgeFrame.h"

namespace
{
void appendLength (std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<char> ((value >> (8 * i)) & 0xff));
}

std::uint32_t readLength (const char* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t> (static_cast<unsigned char> (in[i])) << (8 * i);
    return value;
}
} // namespace

std::string BridgeFrame::encode() const
{
    const auto headerText = header.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve (8 + headerText.size() + body.size());
    appendLength (out, static_cast<std::uint32_t> (headerText.size()));
    appendLength (out, static_cast<std::uint32_t> (body.size()));
    out += headerText;
    out += body;
    return out;
}

std::optional<BridgeFrame> BridgeFrameReader::next()
{
    if (broken)
        return std::nullopt;

    const auto available = pending.size() - readPosition;
    if (available < 8)
        return std::nullopt;

    const char* start = pending.data() + readPosition;
    const auto headerBytes = readLength (start);
    const auto bodyBytes = readLength (start + 4);
    if (headerBytes > BridgeFrame::maxPartBytes || bodyBytes > BridgeFrame::maxPartBytes)
    {
        broken = true;
        return std::nullopt;
    }
    if (available < 8 + static_cast<std::size_t> (headerBytes) + bodyBytes)
        return std::nullopt;

    BridgeFrame frame;
    frame.header = nlohmann::json::parse (start + 8, start + 8 + headerBytes, nullptr, false);
    if (! frame.header.is_object())
    {
        broken = true;
        return std::nullopt;
    }
    frame.body.assign (start + 8 + headerBytes, bodyBytes);
    readPosition += 8 + static_cast<std::size_t> (headerBytes) + bodyBytes;

    // drop what was read once it is worth moving the rest
    if (readPosition > 65536 && readPosition * 2 > pending.size())
    {
        pending.erase (0, readPosition);
        readPosition = 0;
    }
    return frame;
}
