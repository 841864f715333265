// The variant templates of the built-in shaders. A template is shader assembly with a few
// directives, each on a line of its own that starts with '#':
//
//   #switch NAME VALUE...    a switch and the values it takes; the template is expanded once for
//                            every combination, the first switch varying slowest
//   #set NAME = EXPR         a value worked out from the switches, for the conditions below
//   #if EXPR / #elif EXPR / #else / #endif
//                            keep the lines between only where the condition holds
//   #output NAME             the variant's name in the pack, with {NAME} replaced by the value
//                            of a switch or a #set; a variant that reaches no #output is left out
//   #for NAME VALUE... / #endfor
//                            the lines between written out once per value, before anything else,
//                            with every {EXPRESSION} in them (directives too) replaced by its
//                            value over the names of this and the enclosing loops
//   {EXPRESSION}             on any other line outside a #for, the expression's value over the
//                            variant's switches and #sets (so that one template can name the
//                            registers of two shader models: "mov {DIFFUSE_OUT}, r0")
//   #include FILE            the lines of FILE (beside the template; no #switch or #include of
//                            its own) in place of this one, read as the template's own; what
//                            goes wrong in them is reported at the #include line
//
// Expressions: switch and #set names (in a loop's {EXPRESSION}s, the loop names instead),
// decimal numbers, "quoted words", + - * of numbers, the comparisons == != < <= > >=
// (numerically when both sides are numbers), ! && || and parentheses. A value is true unless
// it is "0" or empty. A name that is neither a switch nor set is an error, so that a misspelt
// switch never silently takes the false branch.
#pragma once

#include <string>
#include <vector>

namespace velk::d3d9shaders {

struct ExpandedShader {
    std::string name;        // from #output
    std::string source;      // the assembly with every directive line removed
    std::vector<int> lines;  // the template's line number of each line of the source
};

// Every variant the template names, in the order of the switch combinations. Throws
// std::runtime_error("FILE:LINE: what") for a malformed template: an unknown directive or name, an
// #if without #endif, an #elif or #else without #if, a #for without #endfor or the reverse, a bad
// expression, a switch or loop without values, two #switch lines for one name, or two variants
// with one output name.
std::vector<ExpandedShader> ExpandTemplate(const std::string& text, const std::string& fileName);

}  // namespace velk::d3d9shaders
