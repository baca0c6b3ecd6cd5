/*
 * Maps a numeric result code to fixed English text through one stateless switch. The parameter is
 * a plain int, so a value outside the enum, such as 9 or -1, is valid input and gets the default
 * text.
 */
#include "graph/RuntimeReturnCode.h"

namespace elem
{
std::string describeReturnCode (int code)
{
    switch (code)
    {
        case Ok: return "Ok";
        case NodeTypeNotRecognized: return "Node type not recognized";
        case NodeNotFound: return "Node not found";
        case NodeAlreadyExists: return "Attempting to create a node that already exists";
        case NodeTypeAlreadyExists: return "Attempting to create a node type that already exists";
        case InvalidPropertyType: return "Invalid value type for the given node property";
        case InvalidPropertyValue: return "Invalid value for the given node property";
        case InvariantViolation: return "Invariant violation";
        case InvalidInstructionFormat: return "Invalid instruction format";
        default: return "Return code not recognized";
    }
}
} // namespace elem
