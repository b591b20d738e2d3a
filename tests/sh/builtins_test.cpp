// The runtime's builtins against dash: every expected value in these tables
// is what dash 0.5.12 printed and returned for the same commands (the
// "dash: N: " in messages is the script name and line, set to match).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "rt_script.h"

using namespace std::string_literals;

namespace {

// clang-format off
const std::vector<RtScriptCase> kEchoCases = {
    // rows: echo
    {"plain words", {{"echo", "a", "b  c", ""}}, "a b  c \n[0]\n"s, ""s, 0},
    {"no arguments", {{"echo"}}, "\n[0]\n"s, ""s, 0},
    {"-n only first", {{"echo", "-n", "a", "-n"}}, "a -n[0]\n"s, ""s, 0},
    {"-n twice", {{"echo", "-n", "-n", "a"}}, "-n a[0]\n"s, ""s, 0},
    {"other options are words", {{"echo", "-e", "-nn", "--", "-E"}}, "-e -nn -- -E\n[0]\n"s, ""s, 0},
    {"simple escapes", {{"echo", "a\\tb\\nc\\\\d\\ae\\bf\\fg\\rh\\vi\\ej"}}, "a\tb\nc\\d\007e\010f\014g\015h\013i\033j\n[0]\n"s, ""s, 0},
    {"unknown escape kept", {{"echo", "\\q\\E\\x41\\"}}, "\\q\\E\\x41\\\n[0]\n"s, ""s, 0},
    {"octal with and without 0", {{"echo", "\\0101|\\101|\\1|\\18|\\01234|\\1234|\\0|\\0777|\\8"}}, "A|A|\001|\0018|S4|S4|\000|\377|\\8\n[0]\n"s, ""s, 0},
    {"\\c stops everything", {{"echo", "a", "b\\cc", "d"}}, "a b[0]\n"s, ""s, 0},
    {"\\c under -n", {{"echo", "-n", "x\\c"}}, "x[0]\n"s, ""s, 0},
    {"non-ASCII bytes", {{"echo", "\303\251\\0303\\0251"}}, "\303\251\303\251\n[0]\n"s, ""s, 0},
};
// clang-format on

// clang-format off
const std::vector<RtScriptCase> kPrintfCases = {
    // rows: printf
    {"strings: width precision", {{"printf", "%5.2s|%-5s|%.1s|%s|%.0s|\n", "abc", "ab", "xyz", "", "q"}}, "   ab|ab   |x|||\n[0]\n"s, ""s, 0},
    {"star width and precision", {{"printf", "%*d|%-*d|%.*d|%*.*s|\n", "5", "1", "4", "2", "3", "3", "6", "2", "abcdef"}}, "    1|2   |003|    ab|\n[0]\n"s, ""s, 0},
    {"negative star", {{"printf", "%*d|%.*s|%.*d|\n", "-5", "1", "-1", "abc", "-3", "5"}}, "1    |abc|5|\n[0]\n"s, ""s, 0},
    {"integer conversions", {{"printf", "%d %i %o %u %x %X|\n", "255", "-3", "8", "-1", "255", "255"}}, "255 -3 10 18446744073709551615 ff FF|\n[0]\n"s, ""s, 0},
    {"integer flags", {{"printf", "%+d|% d|%05d|%-5d|%#o|%#x|%#X|%.3d|%8.3d|%-+6d|\n", "5", "5", "42", "42", "8", "255", "255", "7", "7", "7"}}, "+5| 5|00042|42   |010|0xff|0XFF|007|     007|+7    |\n[0]\n"s, ""s, 0},
    {"flag mixtures", {{"printf", "%-+5d|%+-5d|%0+5d|% 05d|%0-5d|%-05d|%+ d|% +d|\n", "1", "2", "3", "4", "5", "6", "7", "8"}}, "+1   |+2   |+0003| 0004|5    |6    |+7|+8|\n[0]\n"s, ""s, 0},
    {"zero values and precision", {{"printf", "%.0d|%+.0d|%+5.0d|% .0d|%#.0o|%5.0o|%#5.0o|%#x|%#o|%#.3o|\n", "0", "0", "0", "0", "0", "0", "0", "0", "0", "8"}}, "|+|    +| |0|     |    0|0|0|010|\n[0]\n"s, ""s, 0},
    {"alternate with zeros", {{"printf", "%#5x|%-#8o|%#08x|%08.3x|%-08d|%0.3d|\n", "255", "8", "255", "255", "5", "5"}}, " 0xff|010     |0x0000ff|     0ff|5       |005|\n[0]\n"s, ""s, 0},
    {"sign flags ignored unsigned", {{"printf", "%+u|% x|%+o|\n", "5", "5", "5"}}, "5|5|5|\n[0]\n"s, ""s, 0},
    {"numbers in many forms", {{"printf", "%d,", "0x10", "010", "'A", "\"B", "+5", "-5", " 7", " -0x1F", "'", "'AB", "0X1f", "-0"}}, "16,8,65,66,5,-5,7,-31,0,65,31,0,[0]\n"s, ""s, 0},
    {"byte value of non-ASCII", {{"printf", "%d\n", "'\303\251"}}, "195\n[0]\n"s, ""s, 0},
    {"empty number is zero", {{"printf", "%d|%x|\n", "", ""}}, "0|0|\n[0]\n"s, ""s, 0},
    {"not a number", {{"printf", "%d|%d\n", "abc", "5"}}, "0|5\n[1]\n"s, "dash: 1: printf: abc: expected numeric value\n"s, 0},
    {"blank is not a number", {{"printf", "%d|%d|%d|\n", " ", "+", "- 5"}}, "0|0|0|\n[1]\n"s, "dash: 1: printf:  : expected numeric value\ndash: 1: printf: +: expected numeric value\ndash: 1: printf: - 5: expected numeric value\n"s, 0},
    {"trailing garbage", {{"printf", "%d|%x|%d|%d|\n", "12abc", "0x", "5 ", "1e2"}}, "12|0|5|1|\n[1]\n"s, "dash: 1: printf: 12abc: not completely converted\ndash: 1: printf: 0x: not completely converted\ndash: 1: printf: 5 : not completely converted\ndash: 1: printf: 1e2: not completely converted\n"s, 0},
    {"out of range", {{"printf", "%d|%d|%d|\n", "99999999999999999999", "-9223372036854775809", "0x8000000000000000"}}, "9223372036854775807|-9223372036854775808|9223372036854775807|\n[1]\n"s, "dash: 1: printf: 99999999999999999999: Numerical result out of range\ndash: 1: printf: -9223372036854775809: Numerical result out of range\ndash: 1: printf: 0x8000000000000000: Numerical result out of range\n"s, 0},
    {"garbage wins over range", {{"printf", "%d\n", "99999999999999999999x"}}, "9223372036854775807\n[1]\n"s, "dash: 1: printf: 99999999999999999999x: not completely converted\n"s, 0},
    {"unsigned wraps", {{"printf", "%u|%x|%o|%u|%u|%x|\n", "-1", "-1", "-010", "18446744073709551615", "-18446744073709551615", "0x8000000000000000"}}, "18446744073709551615|ffffffffffffffff|1777777777777777777770|18446744073709551615|1|8000000000000000|\n[0]\n"s, ""s, 0},
    {"unsigned out of range", {{"printf", "%u|%x|\n", "18446744073709551616", "-9223372036854775809"}}, "18446744073709551615|7fffffffffffffff|\n[1]\n"s, "dash: 1: printf: 18446744073709551616: Numerical result out of range\n"s, 0},
    {"limits", {{"printf", "%d|%d|%i|\n", "9223372036854775807", "-9223372036854775808", "0777"}}, "9223372036854775807|-9223372036854775808|511|\n[0]\n"s, ""s, 0},
    {"star takes a C int", {{"printf", "%*d|%*d|%.*d|%*d|\n", "4294967297", "1", "9223372036854775807", "2", "4294967297", "3", "-9223372036854775808", "4"}}, "1|2|3|4|\n[0]\n"s, ""s, 0},
    {"bad star argument", {{"printf", "%*d|%.*d|\n", "abc", "1", "1x", "2"}}, "1|2|\n[1]\n"s, "dash: 1: printf: abc: expected numeric value\ndash: 1: printf: 1x: not completely converted\n"s, 0},
    {"floats", {{"printf", "%f|%.2f|%e|%g|%G|%a|%A|%#.0f|%+.3e|% 012.4f|\n", "1.5", "2.675", "0.000012345", "1e-5", "1e300", "1", "-0.75", "3", "12345.678", "-3.14159"}}, "1.500000|2.67|1.234500e-05|1e-05|1E+300|0x1p+0|-0X1.8P-1|3.|+1.235e+04|-000003.1416|\n[0]\n"s, ""s, 0},
    {"floats: ties to even on the exact value", {{"printf", "%.0f %.0f %.0f %.1f %.2f %.1f\n", "0.5", "1.5", "2.5", "0.25", "1.005", "0.35"}}, "0 2 2 0.2 1.00 0.3\n[0]\n"s, ""s, 0},
    {"floats: %g switches to %e", {{"printf", "%g %g %g %g %g %.3g %#g\n", "100000", "1000000", "0.0001", "0.00001", "123456789", "0.0001234", "1"}}, "100000 1e+06 0.0001 1e-05 1.23457e+08 0.000123 1.00000\n[0]\n"s, ""s, 0},
    {"floats: exact digits of a large value", {{"printf", "%.0f\n", "1e300"}}, "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160\n[0]\n"s, ""s, 0},
    {"floats: inf and nan", {{"printf", "%f|%E|%5.1f|%-6g|%05f|%a|\n", "inf", "-nan", "-inf", "nan", "infinity", "-inf"}}, "inf|-NAN| -inf|nan   |  inf|-inf|\n[0]\n"s, ""s, 0},
    {"floats: hexadecimal and character arguments", {{"printf", "%g %g %f %a\n", "0x1.8p3", "0x10", "'A", "0x1.fffp0"}}, "12 16 65.000000 0x1.fffp+0\n[0]\n"s, ""s, 0},
    {"floats: errors", {{"printf", "%f|%f|%f|%f|%f|\n", "abc", "1.5x", "1e400", "1e-400", "1e"}}, "0.000000|1.500000|inf|0.000000|1.000000|\n[1]\n"s, "dash: 1: printf: abc: expected numeric value\ndash: 1: printf: 1.5x: not completely converted\ndash: 1: printf: 1e400: Numerical result out of range\ndash: 1: printf: 1e-400: Numerical result out of range\ndash: 1: printf: 1e: not completely converted\n"s, 0},
    {"%c", {{"printf", "%c%c%c|%5c|%-3c|%.0c|\n", "abc", "", "x", "y", "z", "w"}}, "a\000x|    y|z  |w|\n[0]\n"s, ""s, 0},
    {"%c of a missing argument is NUL", {{"printf", "%c|%s|%d|%b|\n"}}, "\000||0||\n[0]\n"s, ""s, 0},
    {"format reused", {{"printf", "%s-%s\n", "a", "b", "c"}}, "a-b\nc-\n[0]\n"s, ""s, 0},
    {"format reused with numbers", {{"printf", "%d %d\n", "1", "2", "3"}}, "1 2\n3 0\n[0]\n"s, ""s, 0},
    {"no conversion: printed once", {{"printf", "x\n", "a", "b"}}, "x\n[0]\n"s, ""s, 0},
    {"escapes in the format", {{"printf", "\\a\\b\\e\\f\\n\\r\\t\\v\\\\|\\\"|\\q|\\x41|\\c|\\'|\\0101|\\1234|\\01234|\\0|\\"}}, "\007\010\033\014\n\015\t\013\\|\\\"|\\q|\\x41|\\c|\\'|\0101|S4|\n34|\000|\\[0]\n"s, ""s, 0},
    {"%b escapes", {{"printf", "%b|", "a\\nb", "\\\\", "\\t", "\\01234", "\\1234", "\\x41", "\\0", "\\e", "\\18", "a\\"}}, "a\nb|\\|\t|S4|S4|\\x41|\000|\033|\0018|a\\|[0]\n"s, ""s, 0},
    {"%b \\c stops everything", {{"printf", "%b|%s\n", "a\\cb", "c", "d"}}, "a[0]\n"s, ""s, 0},
    {"%b width and precision", {{"printf", "%5b|%-5b|%.2b|%-10.2b|\n", "ab", "cd", "xyz", "a\\tbc"}}, "   ab|cd   |xy|a\t        |\n[0]\n"s, ""s, 0},
    {"%%", {{"printf", "%%|%s%%\n", "x", "y"}}, "%|x%\n%|y%\n[0]\n"s, ""s, 0},
    {"invalid directive stops", {{"printf", "a%zb\n", "1"}}, "a[2]\n"s, "dash: 1: printf: %z: invalid directive\n"s, 0},
    {"invalid directive after output", {{"printf", "%s %z\n", "1"}}, "1 [2]\n"s, "dash: 1: printf: %z: invalid directive\n"s, 0},
    {"%5% is invalid", {{"printf", "%%|%5%|\n"}}, "%|[2]\n"s, "dash: 1: printf: %5%: invalid directive\n"s, 0},
    {"length modifier is invalid", {{"printf", "%ld\n", "1"}}, "[2]\n"s, "dash: 1: printf: %l: invalid directive\n"s, 0},
    {"positional is invalid", {{"printf", "%2$s\n", "a", "b"}}, "[2]\n"s, "dash: 1: printf: %2$: invalid directive\n"s, 0},
    {"missing conversion character", {{"printf", "abc%"}}, "abc[2]\n"s, "dash: 1: printf: missing format character\n"s, 0},
    {"missing conversion after width", {{"printf", "%5.3"}}, "[2]\n"s, "dash: 1: printf: missing format character\n"s, 0},
    {"no format", {{"printf"}}, "[2]\n"s, "dash: 1: printf: usage: printf format [arg ...]\n"s, 0},
    {"-- then format", {{"printf", "--", "%s\n", "a"}}, "a\n[0]\n"s, ""s, 0},
    {"-- alone", {{"printf", "--"}}, "[2]\n"s, "dash: 1: printf: usage: printf format [arg ...]\n"s, 0},
    {"option", {{"printf", "-x", "a"}}, "[2]\n"s, "dash: 1: printf: Illegal option -x\n"s, 0},
    {"option -n", {{"printf", "-n"}}, "[2]\n"s, "dash: 1: printf: Illegal option -n\n"s, 0},
    {"dash alone is a format", {{"printf", "-"}}, "-[0]\n"s, ""s, 0},
    {"later dashes are arguments", {{"printf", "%s|%s\n", "--", "-x"}}, "--|-x\n[0]\n"s, ""s, 0},
};
// clang-format on

// clang-format off
const std::vector<RtScriptCase> kTestCases = {
    // rows: test
    {"no arguments", {{"test"}, {"[", "]"}}, "[1]\n[1]\n"s, ""s, 0},
    {"one argument", {{"[", "a", "]"}, {"[", "", "]"}, {"[", "-n", "]"}, {"[", "!", "]"}, {"[", "(", "]"}, {"[", ")", "]"}, {"[", "-a", "]"}, {"[", "-o", "]"}, {"[", "=", "]"}, {"[", "-t", "]"}}, "[0]\n[1]\n[0]\n[0]\n[0]\n[0]\n[0]\n[0]\n[0]\n[0]\n"s, ""s, 0},
    {"two arguments", {{"[", "-n", "", "]"}, {"[", "-z", "", "]"}, {"[", "!", "", "]"}, {"[", "!", "a", "]"}, {"[", "!", "!", "]"}, {"[", "!", "-n", "]"}, {"[", "!", "=", "]"}, {"[", "-n", "!", "]"}, {"[", "-n", "(", "]"}, {"[", "-z", "(", "]"}, {"[", "(", ")", "]"}, {"[", "-a", "-a", "]"}, {"[", "-n", "-n", "]"}, {"[", "-n", "-z", "]"}}, "[1]\n[0]\n[0]\n[1]\n[1]\n[1]\n[1]\n[0]\n[0]\n[1]\n[1]\n[1]\n[0]\n[0]\n"s, ""s, 0},
    {"two arguments: not an operator", {{"[", "a", "b", "]"}}, "[2]\n"s, "dash: 1: [: a: unexpected operator\n"s, 0},
    {"two arguments: unclosed paren", {{"[", "(", "x", "]"}}, "[2]\n"s, "dash: 1: [: closing paren expected\n"s, 0},
    {"two arguments: unclosed nested paren", {{"[", "(", "(", "]"}}, "[2]\n"s, "dash: 1: [: closing paren expected\n"s, 0},
    {"three arguments: binary first", {{"[", "=", "=", "=", "]"}, {"[", "a", "=", "=", "]"}, {"[", "!", "=", "!", "]"}, {"[", "!", "=", "x", "]"}, {"[", "-n", "=", "-n", "]"}, {"[", "(", "=", "x", "]"}, {"[", "x", "=", "(", "]"}}, "[0]\n[1]\n[0]\n[1]\n[0]\n[1]\n[1]\n"s, ""s, 0},
    {"three arguments: parens and !", {{"[", "(", "a", ")", "]"}, {"[", "(", "", ")", "]"}, {"[", "(", "-n", ")", "]"}, {"[", "!", "-n", "x", "]"}, {"[", "!", "-z", "x", "]"}, {"[", "!", "!", "!", "]"}, {"[", "!", "-n", "-n", "]"}, {"[", "!", "-z", "-n", "]"}}, "[0]\n[1]\n[0]\n[1]\n[0]\n[0]\n[1]\n[0]\n"s, ""s, 0},
    {"three arguments: -a -o", {{"[", "a", "-a", "b", "]"}, {"[", "a", "-a", "", "]"}, {"[", "", "-o", "", "]"}, {"[", "x", "-a", "-n", "]"}, {"[", "=", "-a", "=", "]"}, {"[", "x", "-a", "!", "]"}, {"[", "-a", "-a", "-a", "]"}, {"[", "-o", "-o", "-o", "]"}, {"[", "x", "-a", "(", "]"}}, "[0]\n[1]\n[1]\n[0]\n[0]\n[0]\n[0]\n[0]\n[0]\n"s, ""s, 0},
    {"three arguments: unary then -a", {{"[", "-n", "-a", "x", "]"}}, "[2]\n"s, "dash: 1: [: -a: unexpected operator\n"s, 0},
    {"three arguments: unary then -o", {{"[", "-n", "-o", "x", "]"}}, "[2]\n"s, "dash: 1: [: -o: unexpected operator\n"s, 0},
    {"three arguments: ! then -a", {{"[", "!", "-a", "x", "]"}}, "[2]\n"s, "dash: 1: [: -a: unexpected operator\n"s, 0},
    {"three arguments: three unaries", {{"[", "-n", "-n", "-n", "]"}}, "[2]\n"s, "dash: 1: [: -n: unexpected operator\n"s, 0},
    {"three arguments: paren then -a", {{"[", "(", "-a", "x", "]"}}, "[2]\n"s, "dash: 1: [: closing paren expected\n"s, 0},
    {"three arguments: missing operand", {{"[", "1", "-eq", "]"}}, "[2]\n"s, "dash: 1: [: -eq: argument expected\n"s, 0},
    {"four arguments", {{"[", "!", "a", "=", "a", "]"}, {"[", "(", "-n", "x", ")", "]"}, {"[", "!", "x", "-a", "", "]"}, {"[", "!", "x", "-o", "x", "]"}, {"[", "!", "", "-a", "", "]"}, {"[", "!", "", "-o", "", "]"}, {"[", "!", "!", "!", "!", "]"}, {"[", "!", "(", "", ")", "]"}}, "[1]\n[0]\n[0]\n[1]\n[0]\n[0]\n[0]\n[0]\n"s, ""s, 0},
    {"four arguments: parens around unary and operand", {{"[", "(", "-a", "x", ")", "]"}}, "[2]\n"s, "dash: 1: [: -a: unexpected operator\n"s, 0},
    {"four arguments: parens around binary operator", {{"[", "(", "=", "x", ")", "]"}}, "[2]\n"s, "dash: 1: [: =: unexpected operator\n"s, 0},
    {"four arguments: unexpected", {{"[", "-n", "a", "-eq", "1", "]"}}, "[2]\n"s, "dash: 1: [: a: unexpected operator\n"s, 0},
    {"four arguments: test with ) not last", {{"test", "(", "a", ")", "b"}}, "[2]\n"s, "dash: 1: test: ): unexpected operator\n"s, 0},
    {"five and more: precedence", {{"[", "!", "!", "a", "=", "a", "]"}, {"[", "", "-a", "b", "-o", "c", "]"}, {"[", "c", "-o", "b", "-a", "", "]"}, {"[", "!", "", "-a", "", "-a", "x", "]"}, {"[", "!", "", "-o", "x", "-a", "", "]"}, {"[", "!", "!", "", "-a", "x", "]"}, {"[", "!", "!", "x", "-a", "x", "]"}, {"[", "-z", "=", "-z", "-a", "x", "]"}, {"[", "x", "-a", "-z", "=", "-z", "]"}, {"[", "(", "(", "x", ")", ")", "]"}, {"[", "(", "(", "", ")", ")", "]"}, {"[", "x", "-a", "x", "-a", "", "]"}, {"[", "", "-o", "", "-o", "x", "]"}, {"[", "a", "-a", "(", "b", "-o", "", ")", "]"}, {"[", "(", "x", "=", "x", ")", "-a", "x", "]"}, {"[", "-z", "x", "-o", "-n", "", "]"}, {"[", "", "-a", "", "-o", "x", "-a", "x", "]"}, {"[", "x", "-o", "", "-a", "", "]"}}, "[0]\n[0]\n[0]\n[1]\n[0]\n[1]\n[0]\n[0]\n[0]\n[0]\n[1]\n[1]\n[0]\n[0]\n[0]\n[1]\n[0]\n[0]\n"s, ""s, 0},
    {"five: ) then operator", {{"[", "(", "x", ")", "=", "x", "]"}}, "[2]\n"s, "dash: 1: [: ): unexpected operator\n"s, 0},
    {"five: too many operands", {{"[", "a", "=", "b", "=", "c", "]"}}, "[2]\n"s, "dash: 1: [: b: unexpected operator\n"s, 0},
    {"strings", {{"[", "a", "!=", "b", "]"}, {"[", "a", "<", "b", "]"}, {"[", "b", ">", "a", "]"}, {"[", "B", "<", "a", "]"}, {"[", "", "<", "a", "]"}, {"[", "a", "==", "a", "]"}}, "[0]\n[0]\n[0]\n[0]\n[0]\n[2]\n"s, "dash: 6: [: a: unexpected operator\n"s, 0},
    {"missing ]", {{"[", "a"}}, "[2]\n"s, "dash: 1: [: missing ]\n"s, 0},
    {"missing ] alone", {{"["}}, "[2]\n"s, "dash: 1: [: missing ]\n"s, 0},
    {"] for test is a word", {{"test", "a", "]"}}, "[2]\n"s, "dash: 1: test: a: unexpected operator\n"s, 0},
    {"integers", {{"[", "1", "-eq", "1", "]"}, {"[", "1", "-ne", "2", "]"}, {"[", "2", "-le", "2", "]"}, {"[", "3", "-ge", "4", "]"}, {"[", "3", "-gt", "2", "]"}, {"[", "-1", "-lt", "0", "]"}, {"[", " 1", "-eq", "1", "]"}, {"[", "1 ", "-eq", "1", "]"}, {"[", " 1\t", "-eq", "1", "]"}, {"[", "+1", "-eq", "1", "]"}, {"[", "010", "-eq", "8", "]"}, {"[", "-0", "-eq", "0", "]"}, {"[", "9223372036854775807", "-gt", "-9223372036854775808", "]"}}, "[0]\n[0]\n[0]\n[1]\n[0]\n[0]\n[0]\n[0]\n[0]\n[0]\n[1]\n[0]\n[0]\n"s, ""s, 0},
    {"integer: letters", {{"[", "1", "-eq", "a", "]"}}, "[2]\n"s, "dash: 1: [: Illegal number: a\n"s, 0},
    {"integer: empty", {{"[", "", "-eq", "0", "]"}}, "[2]\n"s, "dash: 1: [: Illegal number: \n"s, 0},
    {"integer: hex", {{"[", "0x10", "-eq", "16", "]"}}, "[2]\n"s, "dash: 1: [: Illegal number: 0x10\n"s, 0},
    {"integer: overflow", {{"[", "9223372036854775808", "-gt", "1", "]"}}, "[2]\n"s, "dash: 1: [: Illegal number: 9223372036854775808\n"s, 0},
    {"integer: sign then blank", {{"[", "- 1", "-eq", "1", "]"}}, "[2]\n"s, "dash: 1: [: Illegal number: - 1\n"s, 0},
    {"integer: both sides evaluated", {{"[", "1", "-o", "x", "-eq", "1", "]"}}, "[2]\n"s, "dash: 1: [: Illegal number: x\n"s, 0},
    {"integer: unary as operand", {{"[", "-n", "-eq", "1", "]"}}, "[2]\n"s, "dash: 1: [: Illegal number: -n\n"s, 0},
    {"files", {{"[", "-e", "a", "]"}, {"[", "-e", "nosuch", "]"}, {"[", "-e", "", "]"}, {"[", "-f", "a", "]"}, {"[", "-f", "d1", "]"}, {"[", "-f", "l1", "]"}, {"[", "-d", "l1", "]"}, {"[", "-d", "d1", "]"}, {"[", "-L", "l1", "]"}, {"[", "-h", "dangling", "]"}, {"[", "-e", "dangling", "]"}, {"[", "-L", "a", "]"}, {"[", "-s", "ab", "]"}, {"[", "-s", "a", "]"}, {"[", "-c", "/dev/null", "]"}, {"[", "-b", "/dev/null", "]"}, {"[", "-p", "/dev/null", "]"}, {"[", "-S", "/dev/null", "]"}, {"[", "-k", "d1", "]"}, {"[", "-u", "a", "]"}, {"[", "-g", "a", "]"}, {"[", "-O", "a", "]"}, {"[", "-G", "a", "]"}, {"[", "-r", "a", "]"}, {"[", "-w", "a", "]"}, {"[", "-x", "a", "]"}, {"[", "-x", "d1", "]"}, {"[", "-r", "nosuch", "]"}}, "[0]\n[1]\n[1]\n[0]\n[1]\n[1]\n[0]\n[0]\n[0]\n[0]\n[1]\n[1]\n[0]\n[1]\n[0]\n[1]\n[1]\n[1]\n[1]\n[1]\n[1]\n[0]\n[0]\n[0]\n[0]\n[1]\n[0]\n[1]\n"s, ""s, 0},
    {"file comparisons", {{"[", "a", "-nt", "nosuch", "]"}, {"[", "nosuch", "-nt", "a", "]"}, {"[", "a", "-ot", "nosuch", "]"}, {"[", "nosuch", "-ot", "a", "]"}, {"[", "nosuch", "-nt", "nosuch2", "]"}, {"[", "a", "-nt", "a", "]"}, {"[", "a", "-ot", "a", "]"}, {"[", "a", "-nt", "old", "]"}, {"[", "old", "-ot", "a", "]"}, {"[", "old", "-nt", "a", "]"}, {"[", "a", "-ot", "old", "]"}, {"[", "d1", "-ef", "l1", "]"}, {"[", "a", "-ef", "b", "]"}, {"[", "a", "-ef", "nosuch", "]"}, {"[", "d1/../a", "-ef", "a", "]"}}, "[1]\n[1]\n[1]\n[1]\n[1]\n[1]\n[1]\n[0]\n[0]\n[1]\n[1]\n[0]\n[1]\n[1]\n[0]\n"s, ""s, 0},
    {"-t", {{"[", "-t", "99", "]"}, {"[", "-t", " 5 ", "]"}}, "[1]\n[1]\n"s, ""s, 0},
    {"-t not a number", {{"[", "-t", "x", "]"}}, "[2]\n"s, "dash: 1: [: Illegal number: x\n"s, 0},
};
// clang-format on

// clang-format off
const std::vector<RtScriptCase> kGetoptsCases = {
    // rows: getopts
    {"separate options and an argument", {{"set", "-a", "-b", "x", "-c", "rest"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\na\n\n2\n[0]\nb\nx\n4\n[0]\nc\n\n5\n[1]\n?\n\n5\n[1]\n?\n\n5\n"s, ""s, 0},
    {"grouped options and attached argument", {{"set", "-abx", "-c"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\na\n\n2\n[0]\nb\nx\n2\n[0]\nc\n\n3\n[1]\n?\n\n3\n"s, ""s, 0},
    {"grouped options, argument in the next word", {{"set", "-cb", "x", "-a"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:c", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\nc\n\n2\n[0]\nb\nx\n3\n[0]\na\n\n4\n[1]\n?\n\n4\n"s, ""s, 0},
    {"illegal option", {{"set", "-z", "-a"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\n?\n<unset>\n2\n[0]\na\n\n3\n[1]\n?\n\n3\n"s, "Illegal option -z\n"s, 0},
    {"illegal option, silent", {{"set", "-z"}, {"getopts", ":ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", ":ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\n?\nz\n2\n[1]\n?\nz\n2\n"s, ""s, 0},
    {"missing argument", {{"set", "-b"}, {"getopts", "ab:", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab:", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\n?\n<unset>\n2\n[1]\n?\n<unset>\n2\n"s, "No arg for -b option\n"s, 0},
    {"missing argument, silent", {{"set", "-a", "-b"}, {"getopts", ":ab:", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", ":ab:", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", ":ab:", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\na\n\n2\n[0]\n:\nb\n3\n[1]\n?\nb\n3\n"s, ""s, 0},
    {"colon is never an option", {{"set", "-:"}, {"getopts", "ab:", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\n?\n<unset>\n2\n"s, "Illegal option -:\n"s, 0},
    {"question mark is not an option", {{"set", "-?"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\n?\n<unset>\n2\n"s, "Illegal option -?\n"s, 0},
    {"empty option string", {{"set", "-a"}, {"getopts", "", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\n?\n<unset>\n2\n"s, "Illegal option -a\n"s, 0},
    {"a word ends the options", {{"set", "a", "-b"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[1]\n?\n<unset>\n1\n[1]\n?\n<unset>\n1\n"s, ""s, 0},
    {"-- ends the options and is skipped", {{"set", "-a", "--", "-b"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\na\n\n2\n[1]\n?\n\n3\n[0]\nb\n\n4\n"s, ""s, 0},
    {"- alone is a word", {{"set", "-", "-b"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[1]\n?\n<unset>\n1\n"s, ""s, 0},
    {"empty argument to an option", {{"set", "-b", ""}, {"getopts", "b:", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}, {"getopts", "b:", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[0]\nb\n\n3\n[1]\n?\n\n3\n"s, ""s, 0},
    {"OPTARG untouched at the end", {{"set", "a"}, {"=", "OPTARG", "foo"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTARG"}, {"show", "OPTIND"}}, "[1]\n?\nfoo\n1\n"s, ""s, 0},
    {"OPTARG emptied by an option without one", {{"set", "-a"}, {"=", "OPTARG", "foo"}, {"getopts", "ab", "o"}, {"show", "OPTARG"}}, "[0]\n\n"s, ""s, 0},
    {"explicit arguments", {{"getopts", "ab", "o", "-a", "-b"}, {"show", "o"}, {"show", "OPTIND"}, {"getopts", "ab", "o", "-a", "-b"}, {"show", "o"}, {"show", "OPTIND"}, {"getopts", "ab", "o", "-a", "-b"}, {"show", "o"}, {"show", "OPTIND"}}, "[0]\na\n2\n[0]\nb\n3\n[1]\n?\n3\n"s, ""s, 0},
    {"explicit arguments replace positionals", {{"set", "-a"}, {"getopts", "a", "o", "extra"}, {"show", "o"}, {"show", "OPTIND"}}, "[1]\n?\n1\n"s, ""s, 0},
    {"OPTIND=1 starts again", {{"set", "-a", "-b"}, {"getopts", "ab", "o"}, {"=", "OPTIND", "1"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTIND"}}, "[0]\n[0]\na\n2\n"s, ""s, 0},
    {"OPTIND=1 inside a group starts again", {{"set", "-ab"}, {"getopts", "ab", "o"}, {"=", "OPTIND", "1"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTIND"}}, "[0]\n[0]\na\n2\n"s, ""s, 0},
    {"OPTIND past the end starts again", {{"set", "-a"}, {"=", "OPTIND", "5"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTIND"}}, "[0]\na\n2\n"s, ""s, 0},
    {"OPTIND=0 is 1", {{"set", "-a"}, {"=", "OPTIND", "0"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTIND"}}, "[0]\na\n2\n"s, ""s, 0},
    {"OPTERR is ignored", {{"set", "-z"}, {"=", "OPTERR", "0"}, {"getopts", "ab", "o"}, {"show", "o"}}, "[0]\n?\n"s, "Illegal option -z\n"s, 0},
    {"usage", {{"getopts"}, {"getopts", "ab"}}, "[2]\n[2]\n"s, "dash: 1: getopts: Usage: getopts optstring var [arg...]\ndash: 2: getopts: Usage: getopts optstring var [arg...]\n"s, 0},
    {"shift starts again", {{"set", "-a", "-b", "-c"}, {"getopts", "abc", "o"}, {"shift"}, {"getopts", "abc", "o"}, {"show", "o"}, {"show", "OPTIND"}}, "[0]\n[0]\n[0]\nb\n2\n"s, ""s, 0},
    {"set -- starts again", {{"set", "-a", "-b"}, {"getopts", "ab", "o"}, {"set", "-a", "-b"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTIND"}}, "[0]\n[0]\na\n2\n"s, ""s, 0},
    {"a function has a place of its own", {{"set", "-a", "-b"}, {"getopts", "ab", "o"}, {"enter", "-b", "-a"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTIND"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTIND"}, {"leave"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTIND"}}, "[0]\n[0]\nb\n2\n[0]\na\n3\n[0]\nb\n3\n"s, ""s, 0},
    {"the caller resumes inside a group", {{"set", "-ab", "-c"}, {"getopts", "abc", "o"}, {"enter"}, {":"}, {"leave"}, {"getopts", "abc", "o"}, {"show", "o"}, {"show", "OPTIND"}, {"getopts", "abc", "o"}, {"show", "o"}, {"show", "OPTIND"}}, "[0]\n[0]\n[0]\nb\n2\n[0]\nc\n3\n"s, ""s, 0},
    {"readonly variable", {{"set", "-a"}, {"readonly", "o", "x"}, {"getopts", "ab", "o"}, {"show", "o"}, {"show", "OPTIND"}}, "[2]\nx\n2\n"s, "dash: 3: getopts: o: is read only\n"s, 0},
    {"bad variable name", {{"set", "-a"}, {"getopts", "ab", "1x"}, {"show", "OPTIND"}, {"show", "OPTARG"}}, "[2]\n2\n\n"s, "dash: 2: getopts: 1x: bad variable name\n"s, 0},
};
// clang-format on

// clang-format off
const std::vector<RtScriptCase> kCdPwdCases = {
    // rows: cd
    {"pwd at the start", {{"pwd"}, {"pwd", "-L"}, {"pwd", "-P"}, {"pwd", "extra", "args"}}, "@ROOT\n[0]\n@ROOT\n[0]\n@ROOT\n[0]\n@ROOT\n[0]\n"s, ""s, 0},
    {"pwd option", {{"pwd", "-x"}}, "[2]\n"s, "dash: 1: pwd: Illegal option -x\n"s, 0},
    {"cd relative and back", {{"cd", "d1"}, {"pwd"}, {"show", "PWD"}, {"show", "OLDPWD"}, {"cd", ".."}, {"pwd"}, {"show", "PWD"}, {"show", "OLDPWD"}}, "[0]\n@ROOT/d1\n[0]\n@ROOT/d1\n@ROOT\n[0]\n@ROOT\n[0]\n@ROOT\n@ROOT/d1\n"s, ""s, 0},
    {"cd through a link is logical", {{"cd", "l1"}, {"pwd"}, {"pwd", "-P"}, {"cd", ".."}, {"pwd"}, {"cd", "l1/sub"}, {"cd", "../.."}, {"pwd"}}, "[0]\n@ROOT/l1\n[0]\n@ROOT/d1\n[0]\n[0]\n@ROOT\n[0]\n[0]\n[0]\n@ROOT\n[0]\n"s, ""s, 0},
    {"cd -P resolves links", {{"cd", "-P", "l1"}, {"pwd"}, {"show", "PWD"}, {"cd", ".."}, {"pwd"}}, "[0]\n@ROOT/d1\n[0]\n@ROOT/d1\n[0]\n@ROOT\n[0]\n"s, ""s, 0},
    {"last of -L and -P wins", {{"cd", "-LP", "l1"}, {"pwd"}, {"cd", ".."}, {"cd", "-PL", "l1"}, {"pwd"}, {"cd", "-L", "-P", "d2"}, {"pwd"}}, "[0]\n@ROOT/d1\n[0]\n[0]\n[0]\n@ROOT/l1\n[0]\n[2]\n@ROOT/l1\n[0]\n"s, "dash: 6: cd: can't cd to d2\n"s, 0},
    {"cd - prints and swaps", {{"cd", "d1"}, {"cd", "-"}, {"pwd"}, {"cd", "-"}, {"show", "PWD"}, {"show", "OLDPWD"}}, "[0]\n@ROOT\n[0]\n@ROOT\n[0]\n@ROOT/d1\n[0]\n@ROOT/d1\n@ROOT\n"s, ""s, 0},
    {"cd - to a missing OLDPWD", {{"=", "OLDPWD", "@ROOT/nosuch"}, {"cd", "-"}, {"pwd"}}, "[2]\n@ROOT\n[0]\n"s, "dash: 2: cd: can't cd to @ROOT/nosuch\n"s, 0},
    {"cd - with OLDPWD unset", {{"unset", "OLDPWD"}, {"cd", "-"}}, "@ROOT\n[0]\n"s, ""s, 0},
    {"missing directory", {{"cd", "nosuch"}, {"pwd"}}, "[2]\n@ROOT\n[0]\n"s, "dash: 1: cd: can't cd to nosuch\n"s, 0},
    {"not a directory", {{"cd", "a"}, {"pwd"}}, "[2]\n@ROOT\n[0]\n"s, "dash: 1: cd: can't cd to a\n"s, 0},
    {"extra arguments are ignored", {{"cd", "d1", "b"}, {"pwd"}, {"cd", "nosuch", "d2"}, {"pwd"}}, "[0]\n@ROOT/d1\n[0]\n[2]\n@ROOT/d1\n[0]\n"s, "dash: 3: cd: can't cd to nosuch\n"s, 0},
    {"option", {{"cd", "-x"}, {"pwd"}}, "[2]\n@ROOT\n[0]\n"s, "dash: 1: cd: Illegal option -x\n"s, 0},
    {"-- ends options", {{"cd", "--", "d1"}, {"pwd"}}, "[0]\n@ROOT/d1\n[0]\n"s, ""s, 0},
    {"empty argument stays", {{"cd", ""}, {"pwd"}}, "[0]\n@ROOT\n[0]\n"s, ""s, 0},
    {"HOME", {{"=", "HOME", "@ROOT/d2"}, {"cd"}, {"pwd"}}, "[0]\n@ROOT/d2\n[0]\n"s, ""s, 0},
    {"HOME unset or empty", {{"unset", "HOME"}, {"cd"}, {"pwd"}, {"=", "HOME", ""}, {"cd"}, {"pwd"}}, "[0]\n@ROOT\n[0]\n[0]\n@ROOT\n[0]\n"s, ""s, 0},
    {"HOME missing", {{"=", "HOME", "nosuch"}, {"cd"}}, "[2]\n"s, "dash: 2: cd: can't cd to nosuch\n"s, 0},
    {"dots and slashes", {{"cd", "./d1/."}, {"pwd"}, {"cd", "..//./"}, {"pwd"}, {"cd", "@ROOT/d1/../d2/"}, {"pwd"}, {"cd", "nosuch/.."}, {"pwd"}}, "[0]\n@ROOT/d1\n[0]\n[0]\n@ROOT\n[0]\n[0]\n@ROOT/d2\n[0]\n[0]\n@ROOT/d2\n[0]\n"s, ""s, 0},
    {"root and double slash", {{"cd", "/"}, {"pwd"}, {"cd", ".."}, {"pwd"}, {"cd", "//"}, {"pwd"}, {"cd", "///"}, {"pwd"}}, "[0]\n/\n[0]\n[0]\n/\n[0]\n[0]\n//\n[0]\n[0]\n/\n[0]\n"s, ""s, 0},
    {"CDPATH entry prints", {{"=", "CDPATH", "@ROOT/d1"}, {"cd", "sub"}, {"pwd"}}, "@ROOT/d1/sub\n[0]\n@ROOT/d1/sub\n[0]\n"s, ""s, 0},
    {"CDPATH with a trailing slash", {{"=", "CDPATH", "@ROOT/d1/"}, {"cd", "sub"}, {"pwd"}}, "@ROOT/d1/sub\n[0]\n@ROOT/d1/sub\n[0]\n"s, ""s, 0},
    {"CDPATH empty entry is the current directory", {{"=", "CDPATH", ":@ROOT/d1"}, {"cd", "d2"}, {"pwd"}}, "[0]\n@ROOT/d2\n[0]\n"s, ""s, 0},
    {"CDPATH skips missing entries", {{"=", "CDPATH", "/nosuch:@ROOT/d1"}, {"cd", "sub"}, {"pwd"}}, "@ROOT/d1/sub\n[0]\n@ROOT/d1/sub\n[0]\n"s, ""s, 0},
    {"CDPATH not for ./ and ../", {{"=", "CDPATH", "@ROOT/d1"}, {"cd", "./sub"}, {"pwd"}}, "[2]\n@ROOT\n[0]\n"s, "dash: 2: cd: can't cd to ./sub\n"s, 0},
    {"CDPATH falls back to the word", {{"=", "CDPATH", "@ROOT/d1"}, {"cd", "d2"}, {"pwd"}}, "[0]\n@ROOT/d2\n[0]\n"s, ""s, 0},
    {"CDPATH entry . prints", {{"=", "CDPATH", "."}, {"cd", "d1"}, {"pwd"}}, "@ROOT/d1\n[0]\n@ROOT/d1\n[0]\n"s, ""s, 0},
    {"CDPATH with -P", {{"=", "CDPATH", "@ROOT"}, {"cd", "-P", "l1"}, {"pwd"}}, "@ROOT/d1\n[0]\n@ROOT/d1\n[0]\n"s, ""s, 0},
    {"CDPATH through a link", {{"=", "CDPATH", "@ROOT"}, {"cd", "l1/sub"}, {"pwd"}, {"cd", ".."}, {"pwd"}}, "@ROOT/l1/sub\n[0]\n@ROOT/l1/sub\n[0]\n[0]\n@ROOT/l1\n[0]\n"s, ""s, 0},
    {"CDPATH finds nothing", {{"=", "CDPATH", "@ROOT/d1"}, {"cd", "nosuchdir"}}, "[2]\n"s, "dash: 2: cd: can't cd to nosuchdir\n"s, 0},
};
// clang-format on

// clang-format off
const std::vector<RtScriptCase> kUmaskCases = {
    // rows: umask
    {"print", {{"umask", "022"}, {"umask"}, {"umask", "-S"}, {"umask", "077"}, {"umask"}, {"umask", "-S"}, {"umask", "0"}, {"umask", "-S"}, {"umask", "0777"}, {"umask", "-S"}, {"umask", "0421"}, {"umask", "-S"}}, "[0]\n0022\n[0]\nu=rwx,g=rx,o=rx\n[0]\n[0]\n0077\n[0]\nu=rwx,g=,o=\n[0]\n[0]\nu=rwx,g=rwx,o=rwx\n[0]\n[0]\nu=,g=,o=\n[0]\n[0]\nu=wx,g=rx,o=rw\n[0]\n"s, ""s, 0},
    {"octal", {{"umask", "7777"}, {"umask"}, {"umask", "12345"}, {"umask"}, {"umask", "--", "077"}, {"umask"}, {"umask", "077", "066"}, {"umask"}, {"umask", "-S", "027"}, {"umask"}}, "[0]\n0777\n[0]\n[0]\n0345\n[0]\n[0]\n0077\n[0]\n[0]\n0077\n[0]\n[0]\n0027\n[0]\n"s, ""s, 0},
    {"octal not a number", {{"umask", "022"}, {"umask", "8"}, {"umask"}, {"umask", "022"}, {"umask", "0o7"}, {"umask"}, {"umask", "022"}, {"umask", "07a"}, {"umask"}}, "[0]\n[2]\n0022\n[0]\n[0]\n[2]\n0022\n[0]\n[0]\n[2]\n0022\n[0]\n"s, "dash: 2: umask: Illegal number: 8\ndash: 5: umask: Illegal number: 0o7\ndash: 8: umask: Illegal number: 07a\n"s, 0},
    {"symbolic set", {{"umask", "022"}, {"umask", "u=rwx,g=rx,o="}, {"umask"}, {"umask", "022"}, {"umask", "a=r"}, {"umask"}, {"umask", "022"}, {"umask", "="}, {"umask"}, {"umask", "022"}, {"umask", "=rwx"}, {"umask"}, {"umask", "022"}, {"umask", "u=rw,"}, {"umask"}}, "[0]\n[0]\n0027\n[0]\n[0]\n[0]\n0333\n[0]\n[0]\n[0]\n0777\n[0]\n[0]\n[0]\n0000\n[0]\n[0]\n[0]\n0122\n[0]\n"s, ""s, 0},
    {"symbolic add and remove", {{"umask", "022"}, {"umask", "g+w"}, {"umask"}, {"umask", "022"}, {"umask", "o-r"}, {"umask"}, {"umask", "022"}, {"umask", "+x"}, {"umask"}, {"umask", "022"}, {"umask", "go-rwx,u+r"}, {"umask"}, {"umask", "022"}, {"umask", "a+rw"}, {"umask"}, {"umask", "022"}, {"umask", "+"}, {"umask"}}, "[0]\n[0]\n0002\n[0]\n[0]\n[0]\n0026\n[0]\n[0]\n[0]\n0022\n[0]\n[0]\n[0]\n0077\n[0]\n[0]\n[0]\n0000\n[0]\n[0]\n[0]\n0022\n[0]\n"s, ""s, 0},
    {"symbolic sequences", {{"umask", "022"}, {"umask", "ug=rwx-w"}, {"umask"}, {"umask", "022"}, {"umask", "u=rw+x"}, {"umask"}, {"umask", "022"}, {"umask", "u==r"}, {"umask"}, {"umask", "022"}, {"umask", "u=r=w"}, {"umask"}, {"umask", "022"}, {"umask", "uu=r"}, {"umask"}}, "[0]\n[0]\n0222\n[0]\n[0]\n[0]\n0022\n[0]\n[0]\n[0]\n0322\n[0]\n[0]\n[0]\n0522\n[0]\n[0]\n[0]\n0322\n[0]\n"s, ""s, 0},
    {"symbolic copies", {{"umask", "027"}, {"umask", "o=u"}, {"umask"}, {"umask", "027"}, {"umask", "u-u"}, {"umask"}, {"umask", "027"}, {"umask", "ug+o"}, {"umask"}, {"umask", "022"}, {"umask", "u=g"}, {"umask"}, {"umask", "022"}, {"umask", "g=u"}, {"umask"}, {"umask", "027"}, {"umask", "u=rwxg"}, {"umask"}}, "[0]\n[0]\n0020\n[0]\n[0]\n[0]\n0727\n[0]\n[0]\n[0]\n0027\n[0]\n[0]\n[0]\n0222\n[0]\n[0]\n[0]\n0002\n[0]\n[0]\n[0]\n0027\n[0]\n"s, ""s, 0},
    {"symbolic without who", {{"umask", "077"}, {"umask", "+r"}, {"umask"}, {"umask", "077"}, {"umask", "=r"}, {"umask"}}, "[0]\n[0]\n0033\n[0]\n[0]\n[0]\n0333\n[0]\n"s, ""s, 0},
    {"X and s", {{"umask", "022"}, {"umask", "u+X"}, {"umask"}, {"umask", "022"}, {"umask", "u+s"}, {"umask"}, {"umask", "022"}, {"umask", "o+s"}, {"umask"}}, "[0]\n[0]\n0022\n[0]\n[0]\n[0]\n0022\n[0]\n[0]\n[0]\n0022\n[0]\n"s, ""s, 0},
    {"bare users after a comma", {{"umask", "022"}, {"umask", "u=rw,g"}, {"umask"}}, "[0]\n[0]\n0122\n[0]\n"s, ""s, 0},
    {"illegal modes", {{"umask", "022"}, {"umask", "x"}, {"umask"}, {"umask", "022"}, {"umask", "u"}, {"umask"}, {"umask", "022"}, {"umask", "t"}, {"umask"}, {"umask", "022"}, {"umask", "u+t"}, {"umask"}, {"umask", "022"}, {"umask", ",u=rw"}, {"umask"}, {"umask", "022"}, {"umask", "u=rw,,g=r"}, {"umask"}}, "[0]\n[2]\n0022\n[0]\n[0]\n[2]\n0022\n[0]\n[0]\n[2]\n0022\n[0]\n[0]\n[2]\n0022\n[0]\n[0]\n[2]\n0022\n[0]\n[0]\n[2]\n0022\n[0]\n"s, "dash: 2: umask: Illegal mode: x\ndash: 5: umask: Illegal mode: u\ndash: 8: umask: Illegal mode: t\ndash: 11: umask: Illegal mode: u+t\ndash: 14: umask: Illegal mode: ,u=rw\ndash: 17: umask: Illegal mode: u=rw,,g=r\n"s, 0},
    {"empty mode", {{"umask", "022"}, {"umask", ""}, {"umask"}}, "[0]\n[0]\n0022\n[0]\n"s, ""s, 0},
    {"options", {{"umask", "022"}, {"umask", "-x"}, {"umask"}, {"umask", "022"}, {"umask", "-w"}, {"umask"}, {"umask", "022"}, {"umask", "--", "-S"}, {"umask"}, {"umask", "-SL"}}, "[0]\n[2]\n0022\n[0]\n[0]\n[2]\n0022\n[0]\n[0]\n[2]\n0022\n[0]\n[2]\n"s, "dash: 2: umask: Illegal option -x\ndash: 5: umask: Illegal option -w\ndash: 8: umask: Illegal mode: -S\ndash: 10: umask: Illegal option -L\n"s, 0},
};
// clang-format on

// clang-format off
const std::vector<RtScriptCase> kArithCases = {
    // rows: arith
    {"constants", {{"arith", "010 + 0x1f + 0X1F"}, {"arith", "007"}, {"arith", "0"}, {"arith", "00"}, {"arith", "0x0"}, {"arith", "0XaB"}, {"arith", "  42  "}}, "70\n7\n0\n0\n0\n171\n42\n"s, ""s, 0},
    {"constants saturate", {{"arith", "9223372036854775808"}, {"arith", "99999999999999999999"}, {"arith", "0xffffffffffffffff"}, {"arith", "-9223372036854775808 / -1"}, {"arith", "-9223372036854775807 - 1"}}, "9223372036854775807\n9223372036854775807\n9223372036854775807\n9223372036854775807\n-9223372036854775808\n"s, ""s, 0},
    {"wrapping", {{"arith", "9223372036854775807 + 1"}, {"arith", "-9223372036854775807 - 2"}, {"arith", "3037000500 * 3037000500"}}, "-9223372036854775808\n9223372036854775807\n-9223372036709301616\n"s, ""s, 0},
    {"precedence", {{"arith", "2+3*4"}, {"arith", "1<<2+1"}, {"arith", "1 < 2 == 1"}, {"arith", "6&3|8"}, {"arith", "6^3&1"}, {"arith", "1 - 2 - 3"}, {"arith", "2 * 3 % 4"}, {"arith", "100 / 10 / 5"}, {"arith", "( 1 + 2 ) * 3"}, {"arith", "1 | 2 ^ 3 & 4"}, {"arith", "1 == 2 != 1"}, {"arith", "5 > 3 > 0"}}, "14\n8\n1\n10\n7\n-4\n2\n2\n9\n3\n1\n1\n"s, ""s, 0},
    {"unary", {{"arith", "!0"}, {"arith", "!5"}, {"arith", "~0"}, {"arith", "- -1"}, {"arith", "-+-1"}, {"arith", "++a"}, {"arith", "--a"}, {"arith", "-a"}, {"arith", "!!7"}, {"arith", "~-1"}}, "1\n0\n-1\n1\n1\n0\n0\n0\n1\n0\n"s, ""s, 0},
    {"comparisons", {{"arith", "3>2"}, {"arith", "3>=3"}, {"arith", "2<=1"}, {"arith", "1!=1"}, {"arith", "1==1"}, {"arith", "-1 < 0"}, {"arith", "-1 > 0x7fffffffffffffff"}}, "1\n1\n0\n0\n1\n1\n0\n"s, ""s, 0},
    {"division", {{"arith", "7/2"}, {"arith", "-7/2"}, {"arith", "-7%2"}, {"arith", "7%-2"}, {"arith", "-9223372036854775807-1 % -1"}}, "3\n-3\n-1\n1\n-9223372036854775807\n"s, ""s, 0},
    {"shifts", {{"arith", "1<<63"}, {"arith", "1<<64"}, {"arith", "1<<65"}, {"arith", "-1>>1"}, {"arith", "8>>-1"}, {"arith", "-8>>1"}}, "-9223372036854775808\n1\n2\n-1\n0\n-4\n"s, ""s, 0},
    {"logic", {{"arith", "2&&3"}, {"arith", "0||0"}, {"arith", "0||5"}, {"arith", "0 && 1/0"}, {"arith", "1 || 1/0"}, {"arith", "0 || 0 && 1/0"}, {"arith", "1 && 2 || 1/0"}}, "1\n0\n1\n0\n1\n0\n1\n"s, ""s, 0},
    {"conditional", {{"arith", "1?2:3"}, {"arith", "0?2:3"}, {"arith", "1?0?4:5:6"}, {"arith", "1 ? 2 : 3 ? 4 : 5"}, {"arith", "0 ? 2 : 0 ? 4 : 5"}, {"arith", "1 ? 2 : 1/0"}, {"arith", "0 ? 1/0 : 3"}}, "2\n3\n5\n2\n5\n2\n3\n"s, ""s, 0},
    {"variables", {{"=", "x", " 3 "}, {"arith", "x+1"}, {"=", "x", "\n3\n"}, {"arith", "x+1"}, {"=", "x", "-3"}, {"arith", "x+1"}, {"=", "x", " -3"}, {"arith", "x"}, {"=", "x", "+3"}, {"arith", "x"}, {"=", "x", "0x10"}, {"arith", "x"}, {"=", "x", "010"}, {"arith", "x"}, {"=", "x", ""}, {"arith", "x+1"}, {"=", "x", "  "}, {"arith", "x+1"}, {"unset", "x"}, {"arith", "x+1"}, {"=", "x", "-9223372036854775808"}, {"arith", "x"}, {"=", "_a1", "4"}, {"arith", "_a1*2"}}, "4\n4\n-2\n-3\n3\n16\n8\n1\n1\n1\n-9223372036854775808\n8\n"s, ""s, 0},
    {"assignment", {{"arith", "x=5"}, {"show", "x"}, {"arith", "x=y=3"}, {"show", "x"}, {"show", "y"}, {"arith", "(a = 2) + 1"}, {"show", "a"}, {"arith", "a = 2 + 1"}, {"show", "a"}, {"arith", "a = 1 ? 2 : 3"}, {"show", "a"}, {"arith", "1 ? b = 2 : 3"}, {"show", "b"}}, "5\n5\n3\n3\n3\n3\n2\n3\n3\n2\n2\n2\n2\n"s, ""s, 0},
    {"compound assignment", {{"=", "x", "5"}, {"arith", "x+=2"}, {"arith", "x-=1"}, {"arith", "x*=3"}, {"arith", "x/=4"}, {"arith", "x%=3"}, {"arith", "x<<=3"}, {"arith", "x>>=1"}, {"arith", "x&=6"}, {"arith", "x|=9"}, {"arith", "x^=3"}, {"show", "x"}}, "7\n6\n18\n4\n1\n8\n4\n4\n13\n14\n14\n"s, ""s, 0},
    {"assignment replaces a non-number", {{"=", "y", "abc"}, {"arith", "y=3"}, {"show", "y"}}, "3\n3\n"s, ""s, 0},
    {"skipped side has no effects", {{"arith", "0 && (a = 1/0)"}, {"show", "a"}, {"arith", "0 ? a = 1 : 2"}, {"show", "a"}, {"=", "x", "abc"}, {"arith", "0 && x"}, {"arith", "1 || x"}, {"arith", "0 ? x : 2"}}, "0\n<unset>\n2\n<unset>\n0\n1\n2\n"s, ""s, 0},
    {"illegal number", {{"=", "x", "abc"}, {"arith", "x+1"}}, ""s, "dash: 2: Illegal number: abc\n"s, 2},
    {"illegal number: trailing letter", {{"=", "x", "3a"}, {"arith", "x"}}, ""s, "dash: 2: Illegal number: 3a\n"s, 2},
    {"illegal number: expression", {{"=", "x", "1+2"}, {"arith", "x"}}, ""s, "dash: 2: Illegal number: 1+2\n"s, 2},
    {"illegal number: sign and blank", {{"=", "x", "- 3"}, {"arith", "x"}}, ""s, "dash: 2: Illegal number: - 3\n"s, 2},
    {"illegal number: 0x", {{"=", "x", "0x"}, {"arith", "x"}}, ""s, "dash: 2: Illegal number: 0x\n"s, 2},
    {"illegal number: bad octal", {{"=", "x", "08"}, {"arith", "x"}}, ""s, "dash: 2: Illegal number: 08\n"s, 2},
    {"illegal number: out of range", {{"=", "x", "99999999999999999999"}, {"arith", "x"}}, ""s, "dash: 2: Illegal number: 99999999999999999999\n"s, 2},
    {"illegal number in +=", {{"=", "y", "abc"}, {"arith", "y+=3"}}, ""s, "dash: 2: Illegal number: abc\n"s, 2},
    {"division by zero", {{"arith", "1/0"}}, ""s, "dash: 1: arithmetic expression: division by zero: \"1/0\"\n"s, 2},
    {"remainder by zero", {{"arith", "5%0"}}, ""s, "dash: 1: arithmetic expression: division by zero: \"5%0\"\n"s, 2},
    {"division by zero in /=", {{"=", "x", "5"}, {"arith", "x/=0"}}, ""s, "dash: 2: arithmetic expression: division by zero: \"x/=0\"\n"s, 2},
    {"empty", {{"arith", ""}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"\"\n"s, 2},
    {"blank", {{"arith", " "}}, ""s, "dash: 1: arithmetic expression: expecting primary: \" \"\n"s, 2},
    {"missing operand", {{"arith", "1+"}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"1+\"\n"s, 2},
    {"lone operator", {{"arith", "+"}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"+\"\n"s, 2},
    {"two numbers", {{"arith", "1 2"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"1 2\"\n"s, 2},
    {"post-increment", {{"arith", "a++"}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"a++\"\n"s, 2},
    {"power", {{"arith", "-2**2"}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"-2**2\"\n"s, 2},
    {"unknown character", {{"arith", "1 @ 2"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"1 @ 2\"\n"s, 2},
    {"dollar left in", {{"arith", "$y"}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"$y\"\n"s, 2},
    {"open paren", {{"arith", "(1"}}, ""s, "dash: 1: arithmetic expression: expecting ')': \"(1\"\n"s, 2},
    {"close paren", {{"arith", "1)"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"1)\"\n"s, 2},
    {"empty parens", {{"arith", "()"}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"()\"\n"s, 2},
    {"missing colon", {{"arith", "1 ? 2"}}, ""s, "dash: 1: arithmetic expression: expecting ':': \"1 ? 2\"\n"s, 2},
    {"missing else", {{"arith", "1 ? 2 : "}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"1 ? 2 : \"\n"s, 2},
    {"comma", {{"arith", "1 , 2"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"1 , 2\"\n"s, 2},
    {"assign to a number", {{"arith", "1=2"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"1=2\"\n"s, 2},
    {"assign to parens", {{"arith", "(x)=3"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"(x)=3\"\n"s, 2},
    {"assign after an operator", {{"arith", "1 + a = 2"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"1 + a = 2\"\n"s, 2},
    {"assign after ||", {{"arith", "1 || a = 2"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"1 || a = 2\"\n"s, 2},
    {"assign in the else part", {{"arith", "0 ? 1 : a = 2"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"0 ? 1 : a = 2\"\n"s, 2},
    {"assign nothing", {{"arith", "x = "}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"x = \"\n"s, 2},
    {"compound assign nothing", {{"arith", "x+="}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"x+=\"\n"s, 2},
    {"split operator", {{"arith", "3 & & 4"}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"3 & & 4\"\n"s, 2},
    {"triple ampersand", {{"arith", "3 &&& 4"}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"3 &&& 4\"\n"s, 2},
    {"split comparison", {{"arith", "1 >= = 2"}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"1 >= = 2\"\n"s, 2},
    {"number then letters", {{"arith", "1a"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"1a\"\n"s, 2},
    {"hex without digits", {{"arith", "0x"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"0x\"\n"s, 2},
    {"bad hex digit", {{"arith", "0x1g"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"0x1g\"\n"s, 2},
    {"bad octal digit", {{"arith", "08"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"08\"\n"s, 2},
    {"exponent", {{"arith", "1e3"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"1e3\"\n"s, 2},
    {"dot", {{"arith", "a.b"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"a.b\"\n"s, 2},
    {"syntax error in the skipped side", {{"arith", "0 && 1 @ 2"}}, ""s, "dash: 1: arithmetic expression: expecting EOF: \"0 && 1 @ 2\"\n"s, 2},
    {"missing operand in the skipped side", {{"arith", "0 && "}}, ""s, "dash: 1: arithmetic expression: expecting primary: \"0 && \"\n"s, 2},
    {"assigning a readonly variable", {{"readonly", "r", "1"}, {"arith", "r+1"}, {"arith", "r=2"}, {"arith", "r"}}, "2\n"s, "dash: 3: r: is read only\n"s, 2},
};
// clang-format on

}  // namespace

// Rows list a name, the commands, the expected stdout, the expected stderr and the script's
// status. A command's own status appears in stdout as a line such as [0], so output without a
// final newline runs into it: the \c row gives "a b[0]". Octal escapes take up to three digits
// after an optional 0 and keep the low byte: \01234 is \0123, the letter S, then a 4, and \0777 is
// 511, which leaves 255.
TEST(ShBuiltins, Echo) { rt_check_cases(kEchoCases); }
// Two kinds of error are told apart. A bad number gives a message and status 1, but its field is
// still printed and the rest of the format runs. A bad directive ends the command with status 2
// after the output so far, as in "a[2]". Octal escapes also differ by place: in the format, \01234
// stops after three digits, a newline followed by 34, while %b reads the same text as S4.
TEST(ShBuiltins, Printf) { rt_check_cases(kPrintfCases); }
// The number in a message counts commands, which is why the failing == in the "strings" row, the
// sixth command there, reports "dash: 6:". Integers are read as decimal: 010 -eq 8 is false and
// 0x10 is an illegal number, unlike in the arithmetic table. False is status 1 and a malformed
// expression is status 2.
TEST(ShBuiltins, Test) { rt_check_cases(kTestCases); }
// The rows also use set, = and show, which print no status line, so [0] and [1] here come from
// getopts, shift, enter and leave. OPTIND moves on when a word is opened, not when it is used up:
// after the a of -abx it is already 2, and it is still 2 after b has taken x. The place inside a
// group is therefore state beyond OPTIND, and enter and leave must save and restore it.
TEST(ShBuiltins, Getopts) { rt_check_cases(kGetoptsCases); }
// @ROOT stands for the fixture's directory in both commands and expected output. In that fixture
// l1 is a link to d1, so the logical and physical results differ: after cd l1, pwd gives @ROOT/l1
// while pwd -P gives @ROOT/d1. The directory changes persist from one command of a row to the
// next.
TEST(ShBuiltins, CdPwd) { rt_check_cases(kCdPwdCases); }
// Symbolic modes name the permissions to allow, while the mask holds those to remove. From 022 the
// allowed bits are 755; u=rw, makes them 655, so the mask printed is 0122. The mask carries over
// between commands, so rows that try several modes set it again before each one, and a rejected
// mode leaves it as it was.
TEST(ShBuiltins, Umask) { rt_check_cases(kUmaskCases); }
// A successful arith prints its value with no status line. An error ends the script with status 2,
// so a row holds at most one failing expression and nothing after it shows up, as the readonly row
// demonstrates. Constants saturate when read but operations wrap: 9223372036854775808 reads as
// 9223372036854775807, while 9223372036854775807 + 1 gives the most negative number.
TEST(ShBuiltins, Arith) { rt_check_cases(kArithCases); }

namespace {

// Runs one script through the runtime and through dash and compares all three results. It suits
// scripts that may end early with an error, where the final status carries information that
// batched scripts show in their [n] lines instead. The text in what is attached to each failure,
// since a random case can't be recognised from its output alone.
void expect_same(const std::vector<std::vector<std::string>> &cmds, const std::string &what) {
  RtScriptResult ours = rt_run_script(cmds), dash = rt_run_dash(cmds);
  // These are EXPECT checks, so a difference in stdout doesn't hide one in stderr or the status,
  // and the caller's loop goes on to its next case.
  EXPECT_EQ(ours.out, dash.out) << what;
  EXPECT_EQ(ours.err, dash.err) << what;
  EXPECT_EQ(ours.status, dash.status) << what;
}

}  // namespace

// Random argument lists of operators and operands for test and [, run by
// the runtime and by dash (run now, as the oracle): one status line each.
TEST(ShBuiltins, RandomTestExpressionsAgreeWithDash) {
  // The seed is a constant and the sequence of mt19937 is fixed by the C++ standard, so the same
  // commands come up in each run and a failure can be repeated. Adding, removing or reordering a
  // draw changes the cases generated after it.
  std::mt19937 rng(1222);
  // The operands have a use for the operators beside them: 1 and 2 for the integer comparisons, a
  // and d1 as names that exist in the fixture, and the empty string for -n and -z. The modulus 20
  // where words are picked is the length of this list and must change with it.
  const char *words[] = {"!",   "-a", "-o", "(", ")", "-n", "-z", "=",  "!=", "-eq",
                         "-lt", "x",  "",   "1", "2", "-f", "a",  "d1", "-d", "<"};
  // All the commands go into one script. That works because a malformed test gives status 2 and
  // the script carries on, unlike an arithmetic error.
  std::vector<std::vector<std::string>> cmds;
  for (int i = 0; i < 3000; ++i) {
    bool bracket = rng() % 2 != 0;
    // The name sits at index 0, so cmd is never empty and the look at its last element below is
    // valid even when no word follows. A bare test then passes the filter, since its name isn't
    // one of the operators looked for.
    std::vector<std::string> cmd = {bracket ? "[" : "test"};
    // Adds zero to seven words. Short lists matter as much as long ones, because the tables show
    // that the number of arguments decides how the same words are read: "!" alone is a non-empty
    // string, but before another word it negates.
    for (size_t n = rng() % 8; n > 0; --n) cmd.push_back(words[rng() % 20]);
    // dash reads past the end of its arguments when an expression ends in an
    // operator still waiting for its operand (what it finds there depends on
    // earlier commands, and can crash it): no such cases.
    auto dangling = [](const std::string &w) { return w == "!" || w == "-a" || w == "-o"; };
    // The size is taken before the closing bracket is added, so the checks see the last word of
    // the expression itself.
    size_t n = cmd.size();
    // The second half catches an operator just inside a closing parenthesis: in "( ! )" the last
    // word is ")" and the one before it is "!", so the case is dropped. The condition n > 2 keeps
    // cmd[n - 2] on an argument and off the command name at index 0.
    if (dangling(cmd[n - 1]) || (n > 2 && cmd[n - 1] == ")" && dangling(cmd[n - 2]))) continue;
    // Added for [ alone, because to test a final ] is an ordinary word, and added after the
    // filter, which would otherwise see ] as the last word and let dangling operators through. The
    // missing-bracket error is left to the fixed table.
    if (bracket) cmd.push_back("]");
    cmds.push_back(cmd);
  }
  // Both sides receive the same list, so they number the commands alike and the "dash: N:"
  // prefixes of their messages can agree.
  rt_expect_same_output(rt_run_script(cmds), rt_run_dash(cmds));
}

// Random expressions over C's operators, assignments and the variables'
// number forms; each runs on its own, since an error ends the script.
TEST(ShBuiltins, RandomArithmeticAgreesWithDash) {
  // This generator is shared by reference with the recursive lambda below, so the shape of one
  // expression affects the ones that follow it.
  std::mt19937 rng(2026);
  // Eighteen operators from all the binary levels, matching the modulus used in the binary case.
  // Division and remainder bring in division by zero, and && and || bring in operands that must be
  // parsed but not evaluated.
  const char *binary[] = {"+", "-",  "*",  "/",  "%", "<<", ">>", "<",  "<=",
                          ">", ">=", "==", "!=", "&", "^",  "|",  "&&", "||"};
  const char *assign[] = {"=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "^=", "|="};
  // The order matters. Reading picks from all five names, but the assignment case picks from the
  // first four, so u stays last as the variable that the generator reads and doesn't assign. It is
  // also absent from the setup commands, so reading it exercises an unset variable, which counts
  // as 0.
  const char *vars[] = {"a", "b", "c", "s", "u"};
  // The lambda calls itself through the captured std::function, which a lambda held in a plain
  // auto variable could not do. The return type is spelled out because some branches return a
  // const char * and others a std::string.
  std::function<std::string(int)> expr = [&](int depth) -> std::string {
    // One spacing choice is made per level and used on both sides of its operators. Without spaces
    // the tokens touch, so the lexer has to split text such as 1<<-3 or a--3 by itself.
    std::string sp = rng() % 3 == 0 ? " " : "";
    // At depth 0 the draw is limited to the two leaf cases, which is what ends the recursion.
    // Above that, two of nine choices are leaves and three are binary operators. Starting from
    // depth 4, an expression built from conditionals all the way down has at most 3 * 3 * 3 * 3 =
    // 81 leaves.
    unsigned k = depth <= 0 ? rng() % 2 : rng() % 9;
    switch (k) {
      case 0: {
        // The forms cover three bases: 010 is 8 and 0x1F is 31. The 0 makes zero divisors and
        // false conditions common, and small values keep many shift counts within range.
        const char *forms[] = {"0", "7", "12", "010", "0x1F", "3", "1"};
        return forms[rng() % 7];
      }
      case 1:
        return vars[rng() % 5];
      case 2:
        // The sign is attached without a space, so nesting can give --a or ++a. These are two
        // unary operators here, not a decrement or an increment: the table shows ++a accepted and
        // a++ rejected for want of an operand.
        return std::string("-+!~").substr(rng() % 4, 1) + expr(depth - 1);
      case 3:
      case 4:
      case 5:
        // No parentheses are added around the operands, so the text is regrouped by precedence
        // when it is read: joining 1+2 and 3 with * gives 1+2*3, which is 7 and not 9. C++ leaves
        // the order in which the operands of + are evaluated open, so the expressions for one seed
        // may differ between compilers. The comparison doesn't depend on that, as both shells get
        // the finished string.
        return expr(depth - 1) + sp + binary[rng() % 18] + sp + expr(depth - 1);
      case 6:
        // This is the one case that fixes the grouping of what is inside, and so the one way an
        // assignment can stand as the right operand of a binary operator: 1+(a=2) is valid where
        // 1+a=2 is a syntax error.
        return "(" + sp + expr(depth - 1) + sp + ")";
      case 7:
        // Conditionals nest in all three places unparenthesised. An assignment is accepted between
        // ? and : but not in the else part, so this case also yields expressions such as 0?1:a=2
        // that both shells must reject with the same message.
        return expr(depth - 1) + sp + "?" + sp + expr(depth - 1) + sp + ":" + sp + expr(depth - 1);
      default:
        // The modulus 4 leaves out u, the last of the names. Compound forms read the variable
        // before they write it, so s, whose value has blanks and a hex prefix, is converted on the
        // way in and replaced by a plain decimal number.
        return std::string(vars[rng() % 4]) + sp + assign[rng() % 11] + sp + expr(depth - 1);
    }
  };
  for (int i = 0; i < 300; ++i) {
    // The result can't be empty, since each leaf yields at least one character.
    std::string e = expr(4);
    if (rng() % 10 == 0) {  // now and then a syntax error somewhere
      const char *junk[] = {"@", ")", "(", "?", "=", "1a", "++", ","};
      // The + 1 allows insertion after the last character as well as before any other. Not all of
      // these break the expression: an "=" put into a<3 makes a<=3, and one put into u+7 makes
      // u+=7, the way in which u can come to be assigned after all.
      e.insert(rng() % (e.size() + 1), junk[rng() % 8]);
    }
    // The setup gives the variables different number forms: b is negative, which reaches negative
    // shift counts and division that rounds toward zero, c is a zero divisor, and s is 16 written
    // in hex between blanks. Showing the variables afterwards compares side effects too, such as
    // an assignment in a skipped operand that must not happen. If the expression fails, the script
    // ends and the message and status are compared instead.
    expect_same({{"=", "a", "5"},
                 {"=", "b", "-3"},
                 {"=", "c", "0"},
                 {"=", "s", " 0x10 "},
                 {"arith", e},
                 {"show", "a"},
                 {"show", "b"},
                 {"show", "c"},
                 {"show", "u"}},
                e);
  }
}

// Random conversions with random flags, widths and precisions (literal and
// from arguments) over arguments of every number form.
TEST(ShBuiltins, RandomPrintfAgreesWithDash) {
  std::mt19937 rng(515);
  // The nine letters match the modulus used when one is picked. The floating conversions have a
  // test of their own below.
  const char *convs = "diouxXcsb";
  const char *flags = "-+ #0";
  // Twenty values, used for whichever conversion or star comes next, so that text reaches %d and
  // numbers reach %s. abc and - are no numbers, 7x is converted in part, and the empty string
  // counts as zero. x\cy ends all output when it meets %b but is plain text to %s. As a star,
  // 9223372036854775807 is cut down to a C int and becomes -1, so a field stays small.
  const char *args[] = {"0",
                        "1",
                        "-1",
                        "42",
                        "-42",
                        "0x1f",
                        "010",
                        "'A",
                        "\"z",
                        "",
                        "abc",
                        "7x",
                        "+5",
                        " 3",
                        "9223372036854775807",
                        "-9223372036854775808",
                        "a\\tb",
                        "\\0101",
                        "x\\cy",
                        "-"};
  // Gives a number from 0 to max - 1 as text, so max must be above zero. There are no leading
  // zeros, which keeps a width from being read as a 0 flag followed by a width, except for the
  // lone "0", which is itself read as the flag.
  auto num = [&](int max) { return std::to_string(rng() % unsigned(max)); };
  std::vector<std::vector<std::string>> cmds;
  for (int i = 0; i < 2000; ++i) {
    // A third of the formats begin with plain text, so a directive is met both at the very start
    // and after a literal.
    std::string fmt = rng() % 3 == 0 ? "<" : "";
    // One to three directives share a format. With a star for both width and precision a directive
    // takes three arguments, so a format can ask for up to nine while at most four are given.
    for (size_t n = rng() % 3 + 1; n > 0; --n) {
      fmt += '%';
      // Up to two flags are drawn independently, so one may be repeated or may conflict with the
      // other, as in "-0" or "+ ", where the table shows that - wins over 0 and + wins over the
      // blank.
      for (size_t f = rng() % 3; f > 0; --f) fmt += flags[rng() % 5];
      // Values 0 and 3 add nothing, so half of the directives have no width. A star width can come
      // out negative, which means left-justified: for -5 and 1 the table has "1" followed by four
      // blanks.
      unsigned w = rng() % 4;
      if (w == 1) fmt += num(12);
      if (w == 2) fmt += '*';
      unsigned p = rng() % 4;
      if (p == 1) fmt += "." + num(6);
      if (p == 2) fmt += ".*";
      // A point with no digits is a precision of zero, which differs from no precision at all:
      // %.0d of 0 prints nothing and %.0s prints no characters.
      if (p == 3) fmt += ".";
      fmt += convs[rng() % 9];
      // The bar marks where a field ends, so that trailing blanks from left justification can be
      // told from missing output.
      fmt += "|";
    }
    // This is a backslash and an n, not a newline character, so the format's own escape handling
    // has to produce the line end.
    fmt += "\\n";
    std::vector<std::string> cmd = {"printf", fmt};
    // Zero to four arguments against one to three directives reach both ways of not matching.
    // Missing arguments count as zero or empty, and extra ones make the format start again:
    // "%d|%d|" with three numbers is printed twice, the last field as 0.
    for (size_t n = rng() % 5; n > 0; --n) {
      cmd.push_back(rng() % 4 == 0 ? num(15) : std::string(args[rng() % 20]));
    }
    cmds.push_back(cmd);
  }
  // A conversion error gives status 1 and the script goes on, so all the formats can share one
  // script.
  rt_expect_same_output(rt_run_script(cmds), rt_run_dash(cmds));
}

// Fields wider than any buffer, with dash as the oracle.
TEST(ShBuiltins, WideFieldsAgreeWithDash) {
  // The sizes take different paths: a minimum width on either side, a precision that must be
  // filled with zeros, and a negative star, which turns into 20000 columns with the text on the
  // left. The second command pads the single tab that %b makes from \t, so the width applies to
  // the text after its escapes are converted.
  std::vector<std::vector<std::string>> cmds = {
      {"printf", "%9000d|%-9000s|%.9000d|%*s|\\n", "7", "x", "5", "-20000", "y"},
      {"printf", "%s%10000b|\\n", "a", "\\t"}};
  RtScriptResult ours = rt_run_script(cmds), dash = rt_run_dash(cmds);
  // A lower bound that keeps two equally short outputs from passing. The first command makes 9001
  // + 9001 + 9001 + 20001 + 1 = 47005 bytes and the second 1 + 10000 + 1 + 1 = 10003, before the
  // status lines.
  EXPECT_GT(ours.out.size(), 40000u);
  // Compared as a boolean, so a failure doesn't print two strings of more than 50000 characters,
  // as EXPECT_EQ would.
  EXPECT_TRUE(ours.out == dash.out);
  EXPECT_EQ(ours.err, dash.err);
}

// The one quotient that overflows. dash on x86-64 dies of SIGFPE here; on
// AArch64, the programs' machine, its division does not trap and gives the
// wrapped quotient and a zero remainder, which the runtime reproduces.
TEST(ShBuiltins, ArithmeticMostNegativeOverMinusOne) {
  // The dividend has to come from a variable. Written in the expression, 9223372036854775808
  // saturates to 9223372036854775807 before the minus is applied, and the division no longer
  // overflows: the constants table has that quotient as 9223372036854775807. A variable's value is
  // read together with its sign and keeps the exact minimum.
  RtScriptResult r = rt_run_script({{"=", "x", "-9223372036854775808"},
                                    {"arith", "x / -1"},
                                    {"arith", "x % -1"},
                                    {"arith", "x /= -1"},
                                    {"show", "x"}});
  // The four lines are the quotient, the remainder, the value of the compound assignment and the
  // stored x. The last two are equal because the wrapped quotient is the dividend itself.
  EXPECT_EQ(r.out, "-9223372036854775808\n0\n-9223372036854775808\n-9223372036854775808\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Random symbolic and octal modes, each applied to 022 and then shown.
TEST(ShBuiltins, RandomUmaskModesAgreeWithDash) {
  std::mt19937 rng(27);
  // The users, the operators, the permissions including X, s and t, the comma, and four digits of
  // which 9 isn't octal. The pick below uses the string's own size, so characters can be added
  // here without another change.
  const std::string bytes = "ugoa+-=rwxXst,0759";
  std::vector<std::vector<std::string>> cmds;
  for (int i = 0; i < 1500; ++i) {
    std::string mode;
    // Zero to six characters are put together with no regard for grammar, so many modes are
    // illegal. That is wanted, since the choice between a number, a symbolic mode and an error has
    // to agree as well. An empty mode is kept, which the table shows to be accepted and to change
    // nothing.
    for (size_t n = rng() % 7; n > 0; --n) mode += bytes[rng() % bytes.size()];
    // A leading - would be read as the start of an option. Dropping the case before any command is
    // added keeps the five commands of a case together.
    if (!mode.empty() && mode[0] == '-') continue;  // an option, not a mode
    // A list of users alone after the last comma makes dash read past the
    // end of the mode: it takes "u=r,g" or not depending on what lies there.
    size_t comma = mode.rfind(',');
    // With no comma the tail is left empty, so a mode such as "ug" passes the filter and is
    // compared as an illegal mode. A mode that ends in a comma has an empty tail too and is kept.
    std::string tail = comma == std::string::npos ? "" : mode.substr(comma + 1);
    // Skips the case if the text after the last comma consists of user letters alone: for "u=r,go"
    // the tail is "go" and nothing else is found in it. "u=r,g+" is kept because of the plus sign.
    if (!tail.empty() && tail.find_first_not_of("ugoa") == std::string::npos) continue;
    // Storing and showing the mode writes it into the output just ahead of its result, so a
    // difference in the long combined text can be traced to its mode. It also appears when the
    // mode is accepted and no message quotes it.
    cmds.push_back({"=", "M", mode});
    cmds.push_back({"show", "M"});
    // The mask survives from one command to the next, so without this line a case would depend on
    // the one before it. 027 allows 750, a different set for user, group and others, so copying
    // between them is visible: o=u makes that 757 and the mask 0020.
    cmds.push_back({"umask", "027"});
    cmds.push_back({"umask", mode});
    // Shows the mask that results. After a rejected mode it should still be 0027, so this also
    // compares whether part of a bad mode, such as the u=r in "u=r,t", was applied before the
    // error was found.
    cmds.push_back({"umask"});
  }
  rt_expect_same_output(rt_run_script(cmds), rt_run_dash(cmds));
}

// Random walks of cd (logical and physical, through the link and up past
// the fixture) with pwd after each step; each walk starts at the fixture.
TEST(ShBuiltins, RandomCdWalksAgreeWithDash) {
  // One script holds all the walks, so the current directory, PWD and OLDPWD run on through all of
  // them.
  std::mt19937 rng(99);
  // Sixteen steps, matching the modulus below. Many of them work from some places only: sub exists
  // under d1, so it succeeds after d1 or l1 and fails from the fixture's root. "-" goes back to
  // OLDPWD and prints where it went, the empty word stays put, a is a file, and // is kept as //
  // by pwd.
  const char *steps[] = {"d1",       "..",    "l1", ".",          "sub",    "l1/sub",
                         "../d2",    "./d1/", "-",  "",           "nosuch", "d1/../l1",
                         "@ROOT/l1", "a",     "//", "@ROOT/d1/.."};
  std::vector<std::vector<std::string>> cmds;
  for (int walk = 0; walk < 150; ++walk) {
    // An absolute path gets back to the fixture even if the last walk ended at // or above it. The
    // move sets OLDPWD to where that walk ended, so a first step of "-" goes back there.
    cmds.push_back({"cd", "@ROOT"});
    for (size_t n = rng() % 6 + 1; n > 0; --n) {
      std::vector<std::string> cd = {"cd"};
      // Values 0 and 3 leave the option out, so half of the steps use the default. With -P through
      // l1 the directory is recorded as d1, and that changes what a later ".." or "-" means.
      unsigned opt = rng() % 4;
      if (opt == 1) cd.push_back("-P");
      if (opt == 2) cd.push_back("-L");
      cd.push_back(steps[rng() % 16]);
      cmds.push_back(cd);
      // The two forms differ after a logical step through the link: -L gives @ROOT/l1 and -P gives
      // @ROOT/d1. Using either one also compares the place a failed cd has left the walk in.
      cmds.push_back({"pwd", rng() % 3 == 0 ? "-P" : "-L"});
      // OLDPWD decides where a later "-" leads, so a difference is seen at the step that causes
      // it. It also compares what a failing step such as nosuch does to the variable.
      cmds.push_back({"show", "OLDPWD"});
    }
  }
  rt_expect_same_output(rt_run_script(cmds), rt_run_dash(cmds));
}

// Random option strings and argument lists, read to the end by getopts.
TEST(ShBuiltins, RandomGetoptsAgreeWithDash) {
  std::mt19937 rng(7);
  // A leading colon selects silent reporting, where the offending letter goes to OPTARG and no
  // message is written. ":" alone is silent with no options at all, and "a::" has a second colon
  // after one that already asks for an argument.
  const char *optstrings[] = {"ab", "a:b", ":ab:", "b:", ":", "ab:c", ":a", "a::"};
  // Twelve words for the modulus below. The groups ab, ba and bx mean different things under
  // different option strings: with b: the word -ba is b with the argument a, and with ab it is two
  // options. -a-b puts a dash inside a group, where it is taken as an option letter.
  const char *words[] = {"-a", "-b", "-ab", "-ba", "-bx", "x", "--", "-", "-c", "-z", "-a-b", ""};
  std::vector<std::vector<std::string>> cmds;
  for (int i = 0; i < 200; ++i) {
    std::vector<std::string> set = {"set"};
    // Zero to four words after the command name, repeats allowed. An option that needs an argument
    // can therefore be the last word, or can take the following word even if that is -- or another
    // option.
    for (size_t n = rng() % 5; n > 0; --n) set.push_back(words[rng() % 12]);
    std::string optstring = optstrings[rng() % 8];
    // The line that will name the case in the output. The getopts messages, such as "Illegal
    // option -z", carry no command number, so they don't show by themselves which case they belong
    // to.
    std::string shown = optstring + " with";
    // Starts at 1 to leave out the word set. The brackets make an empty argument visible as [] and
    // keep neighbouring words apart.
    for (size_t k = 1; k < set.size(); ++k) shown += " [" + set[k] + "]";
    cmds.push_back({"=", "CASE", shown});
    cmds.push_back({"show", "CASE"});
    cmds.push_back(set);
    // The calls of the previous case can stop in the middle of a group, and that place is
    // remembered between calls. Setting OPTIND to 1 starts over even then, as the table's
    // "OPTIND=1 inside a group" row shows.
    cmds.push_back({"=", "OPTIND", "1"});
    // Makes two more calls than there are words, since set.size() counts the command name as well.
    // For -a -b that is four calls: the two options and then the end twice, which compares whether
    // the end state is stable. A call reads one option, so a list of groups may hold more options
    // than there are calls.
    for (size_t n = set.size() + 1; n > 0; --n) {
      cmds.push_back({"getopts", optstring, "o"});
      cmds.push_back({"show", "o"});
      // show prints <unset> for an unset variable and an empty line for an empty one. getopts uses
      // both: an option without an argument leaves OPTARG empty, and an illegal option in the
      // reporting mode leaves it unset.
      cmds.push_back({"show", "OPTARG"});
      cmds.push_back({"show", "OPTIND"});
    }
  }
  rt_expect_same_output(rt_run_script(cmds), rt_run_dash(cmds));
}

// Random arguments full of escapes for echo.
TEST(ShBuiltins, RandomEchoAgreesWithDash) {
  std::mt19937 rng(3);
  // The pieces are joined without separators, so new escapes form where they meet. A lone
  // backslash before 7 becomes \7, and before \c it becomes an escaped backslash and a plain c,
  // which no longer stops the output. The list has 18 entries, as the modulus below assumes.
  const char *pieces[] = {"\\",  "\\\\", "\\0", "\\01", "\\0777", "\\1", "\\18", "\\c",   "\\n",
                          "\\t", "\\e",  "\\q", "a",    "-n",     "7",   " ",    "\\x41", "\\a"};
  std::vector<std::vector<std::string>> cmds;
  for (int i = 0; i < 1500; ++i) {
    std::vector<std::string> cmd = {"echo"};
    for (size_t n = rng() % 4; n > 0; --n) {
      std::string arg;
      // An argument is made of zero to three pieces and may be empty, in which case echo still
      // prints the blank beside it. "-n" acts as an option only when it makes up the whole first
      // argument; joined to another piece or placed later, it is text.
      for (size_t k = rng() % 4; k > 0; --k) arg += pieces[rng() % 18];
      cmd.push_back(arg);
    }
    cmds.push_back(cmd);
  }
  // After \c or -n there is no newline, so the status line follows directly on the text. Both
  // sides put it there, and the combined output can still be compared as a whole.
  rt_expect_same_output(rt_run_script(cmds), rt_run_dash(cmds));
}

// Random floating conversions of random decimal and hexadecimal numbers:
// the exact rounding both when reading and when printing.
TEST(ShBuiltins, RandomFloatsAgreeWithDash) {
  // The double is converted to the engine's integer type, so the seed is 1500.
  std::mt19937 rng(1.5e3);
  const char *convs = "feEgGFaA";
  const char *flags = "-+ #0";
  // Special values and malformed or minimal numbers: "1e" and "0x" are converted in part and
  // reported, "x" isn't a number, the empty string counts as zero, and ".5" and "5." lack digits
  // on one side of the point. "-0" has to keep its sign when printed.
  const char *words[] = {"inf", "-Infinity", "nan", "-nan", "0",  "-0",
                         "",    "x",         "1e",  "0x",   ".5", "5."};
  // Builds one argument: a special word, a hexadecimal number or a decimal number. The return type
  // is deduced, so all the returns must have the same type, which is why the word is wrapped in a
  // std::string.
  auto number = [&]() {
    std::string s;
    if (rng() % 10 == 0) return std::string(words[rng() % 12]);
    if (rng() % 3 == 0) s += rng() % 2 ? "-" : "+";
    if (rng() % 8 == 0) {
      s += "0x";
      // One to sixteen digits hold up to 64 bits, more than the 53 of a double's significand, so
      // the longer ones must be rounded when they are read.
      for (size_t n = rng() % 16 + 1; n > 0; --n) s += "0123456789abcdef"[rng() % 16];
      // The binary exponent runs from -1100 to 999. The cast to int comes before the subtraction
      // because the draw is unsigned and would wrap instead of going negative. A double ends just
      // below 2^1024 and its smallest value is 2^-1074, so both ends reach past the range: sixteen
      // digits with p999 can overflow, and 0x1p-1100 is too small.
      if (rng() % 2) s += "p" + std::to_string(int(rng() % 2100) - 1100);
      return s;
    }
    // A quarter of the numbers get up to 40 digits, far more than the 17 that identify a double,
    // so the reader can't drop the later digits without risking a wrong rounding. The rest have
    // one to eight digits.
    size_t nd = rng() % 4 == 0 ? rng() % 40 + 1 : rng() % 8 + 1;
    // A position from 0 to nd. The loop below writes a point before digit i, so 0 gives a number
    // such as .25, while nd is never reached and gives a whole number.
    size_t point = rng() % (nd + 1);
    for (size_t i = 0; i < nd; ++i) {
      if (i == point && rng() % 2) s += '.';
      // The first digit is forced to 0 in a third of the numbers, over and above the times a 0 is
      // drawn. That gives fractions such as 0.37 and numbers with a leading zero such as 017,
      // which a floating conversion reads as decimal 17 and not as octal.
      s += char('0' + (i == 0 && rng() % 3 == 0 ? 0 : rng() % 10));
    }
    // The exponent runs from -350 to 349, past both ends of a double's range, which lie near
    // 1.8e308 and 4.9e-324. This reaches infinity, zero, the values in between that have lost
    // precision, and the range error reported for them.
    if (rng() % 3 == 0) s += "e" + std::to_string(int(rng() % 700) - 350);
    return s;
  };
  std::vector<std::vector<std::string>> cmds;
  for (int i = 0; i < 1500; ++i) {
    std::string fmt = "%";
    for (size_t f = rng() % 3; f > 0; --f) fmt += flags[rng() % 5];
    // A width from 1 to 29, or a 0 that is read as a flag. It may follow a 0 flag, which pads
    // numbers with zeros but infinities and nan with blanks, as in the table's "  inf" for %05f.
    if (rng() % 3 == 0) fmt += std::to_string(rng() % 30);
    unsigned p = rng() % 4;
    if (p == 1) fmt += "." + std::to_string(rng() % 25);
    // Up to 399 digits. A double has a finite but possibly very long decimal expansion, and all of
    // its digits must be right, not just the first 17 followed by zeros.
    if (p == 2) fmt += "." + std::to_string(rng() % 400);
    if (p == 3) fmt += ".";
    fmt += convs[rng() % 8];
    fmt += "|\\n";
    // There is one directive and two arguments, so the format is used twice and each command
    // compares two numbers under the same flags. The elements of a braced list are evaluated from
    // left to right, so the two draws come in a fixed order.
    cmds.push_back({"printf", fmt, number(), number()});
  }
  rt_expect_same_output(rt_run_script(cmds), rt_run_dash(cmds));
}
