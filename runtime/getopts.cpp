// getopts as dash has it: OPTIND names the next argument, a leading ':' in
// the option string makes errors silent, messages are plain lines.
#include "rt.h"

namespace {

// Where getopts is inside a group of options ("-abc"). The script sees only
// OPTIND, which already names the next argument while a group is being read;
// when OPTIND no longer holds what we wrote, the script has reset it.
struct GetoptsState {
  char *written;  // OPTIND's text as this builtin last set it
  int64_t index;  // 1-based argument being read
  size_t offset;  // next byte in that argument; 0 at an argument's start
};
GetoptsState state;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool is_name(const char *s) {
  if (!is_name_start(*s)) return false;
  for (++s; *s != '\0'; ++s) {
    if (!is_name_start(*s) && !is_digit(*s)) return false;
  }
  return true;
}

void set_optind(int64_t v) {
  char buf[24];
  buf[rt_format_int(v, buf)] = '\0';
  rt_free(state.written);
  state.written = rt_strdup(buf);
  rt_var_set("OPTIND", buf, 0);
}

// A plain message, without the script name and line.
void say(const char *text, char c, const char *tail) {
  RtBuf b = {nullptr, 0, 0};
  rt_buf_adds(&b, text);
  rt_buf_addc(&b, c);
  rt_buf_adds(&b, tail);
  rt_buf_addc(&b, '\n');
  rt_flush();
  rt_write(2, b.data, b.len);
  rt_buf_free(&b);
}

}  // namespace

int32_t rt_builtin_getopts(int32_t argc, char **argv) {
  if (argc < 3) {
    rt_error("getopts: Usage: getopts optstring var [arg...]");
    return 2;
  }
  const char *optstring = argv[1];
  const char *var = argv[2];
  int64_t nargs = argc > 3 ? argc - 3 : rt_pos_count();
  auto arg_at = [&](int64_t i) -> const char * {  // 1-based
    return argc > 3 ? argv[2 + i] : rt_pos_get(int32_t(i));
  };

  const char *text = rt_var_get("OPTIND");
  if (text == nullptr || state.written == nullptr || rt_strcmp(text, state.written) != 0) {
    int64_t v = 1;
    if (text != nullptr) {
      // dash reads OPTIND as a plain decimal number.
      const char *p = text;
      uint64_t n = 0;
      bool ok = is_digit(*p);
      for (; is_digit(*p); ++p) {
        if (n > (uint64_t(INT64_MAX) - uint64_t(*p - '0')) / 10) ok = false;
        n = n * 10 + uint64_t(*p - '0');
      }
      if (!ok || *p != '\0') {
        rt_error("Illegal number: %s", text);
        rt_die(2);
      }
      v = n == 0 ? 1 : int64_t(n);
    }
    state.index = v;
    state.offset = 0;
  }
  if (state.index > nargs + 1) {
    state.index = 1;
    state.offset = 0;
  }

  bool silent = optstring[0] == ':';
  const char *result = "?";
  char letter[2] = {0, 0};
  bool done = false;
  int32_t status = 0;
  const char *arg = state.index <= nargs ? arg_at(state.index) : nullptr;
  if (state.offset == 0) {
    if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') {
      done = true;
    } else if (arg[1] == '-' && arg[2] == '\0') {
      ++state.index;
      done = true;
    } else {
      state.offset = 1;
    }
  }
  if (done) {
    status = 1;
  } else {
    char c = arg[state.offset++];
    letter[0] = c;
    const char *spec = c == ':' ? nullptr : optstring;
    while (spec != nullptr && *spec != '\0' && *spec != c) ++spec;
    if (spec == nullptr || *spec == '\0') {
      if (silent) {
        rt_var_set("OPTARG", letter, 0);
      } else {
        say("Illegal option -", c, "");
        rt_var_unset("OPTARG");
      }
    } else if (spec[1] == ':') {
      if (arg[state.offset] != '\0') {
        rt_var_set("OPTARG", arg + state.offset, 0);
        result = letter;
      } else if (state.index < nargs) {
        rt_var_set("OPTARG", arg_at(state.index + 1), 0);
        ++state.index;
        result = letter;
      } else if (silent) {
        rt_var_set("OPTARG", letter, 0);
        result = ":";
      } else {
        say("No arg for -", c, " option");
        rt_var_unset("OPTARG");
      }
      state.offset = 0;
      ++state.index;
    } else {
      rt_var_set("OPTARG", "", 0);
      result = letter;
    }
    if (state.offset != 0 && arg[state.offset] == '\0') {
      state.offset = 0;
      ++state.index;
    }
  }
  set_optind(state.offset != 0 ? state.index + 1 : state.index);
  if (!is_name(var)) {
    rt_error("getopts: %s: bad variable name", var);
    return 2;
  }
  if (rt_var_set(var, result, 0) != 0) return 2;
  return status;
}
