#pragma once

// Resources compiled into the plug-in.
namespace BinaryData
{
/** Parameter statistics: per parameter id {"mean", "std"} in plain units (UTF-8 JSON text). */
extern const char* const parameter_analysis_json;
extern const int parameter_analysis_jsonSize;
} // namespace BinaryData
