#pragma once

#include <string>

namespace elem
{
// Result codes of node-type registration, instructions and node properties.
enum RuntimeReturnCode : int
{
    Ok = 0,
    NodeTypeNotRecognized = 1,
    NodeNotFound = 2,
    NodeAlreadyExists = 3,
    NodeTypeAlreadyExists = 4,
    InvalidPropertyType = 5,
    InvalidPropertyValue = 6,
    InvariantViolation = 7,
    InvalidInstructionFormat = 8,
};

// The text of a result code; "Return code not recognized" for any other value.
std::string describeReturnCode (int code);
} // namespace elem
