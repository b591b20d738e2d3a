// getopts as dash has it: OPTIND names the next argument, a leading ':' in
// the option string makes errors silent, messages are plain lines.
#include "rt.h"

namespace {

// Where getopts is in the positional parameters. dash keeps this beside
// each list of positional parameters: `set --` and `shift` start again at
// the first argument, a function call starts its own list and the caller
// resumes where it was when the function returns; assigning OPTIND starts
// at the argument it names (seen here when OPTIND no longer holds what
// getopts wrote, so assigning the same text changes nothing). The script
// sees only OPTIND, which already names the next argument while a group
// ("-abc") is being read.
struct GetoptsPlace {
  uint64_t list;  // rt_pos_serial() of the list
  int64_t index;  // 1-based argument being read
  size_t offset;  // next byte in that argument; 0 at an argument's start
};
// The most recently used lists first: a caller's place survives calls of
// functions nested this deep.
constexpr size_t kPlaces = 16;
GetoptsPlace places[kPlaces];
size_t nplaces;
char *written;  // OPTIND's text as getopts last set it

bool same_list(const GetoptsPlace &a, const GetoptsPlace &b) { return a.list == b.list; }

// Moves `p` to the front of the places, replacing the entry of its list.
void remember(const GetoptsPlace &p) {
  size_t i = 0;
  while (i < nplaces && !same_list(places[i], p)) ++i;
  if (i == nplaces) i = nplaces < kPlaces ? nplaces++ : kPlaces - 1;
  for (; i > 0; --i) places[i] = places[i - 1];
  places[0] = p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void set_optind(int64_t v) {
  char buf[24];
  buf[rt_format_int(v, buf)] = '\0';
  rt_free(written);
  written = rt_strdup(buf);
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

  GetoptsPlace state = {rt_pos_serial(), 1, 0};
  const char *text = rt_var_get("OPTIND");
  if (text != nullptr && (written == nullptr || rt_strcmp(text, written) != 0)) {
    // The script assigned OPTIND. dash reads it as a plain decimal number.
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
    state.index = n == 0 ? 1 : int64_t(n);
  } else {
    for (size_t i = 0; i < nplaces; ++i) {
      if (same_list(places[i], state)) {
        state = places[i];
        break;
      }
    }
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
    const char *known = c == ':' ? nullptr : optstring;
    while (known != nullptr && *known != '\0' && *known != c) ++known;
    if (known == nullptr || *known == '\0') {
      if (silent) {
        rt_var_set("OPTARG", letter, 0);
      } else {
        say("Illegal option -", c, "");
        rt_var_unset("OPTARG");
      }
    } else if (known[1] == ':') {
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
  remember(state);
  set_optind(state.offset != 0 ? state.index + 1 : state.index);
  if (!rt_is_name(var, rt_strlen(var))) {
    rt_error("getopts: %s: bad variable name", var);
    return 2;
  }
  if (rt_var_set(var, result, RT_VAR_QUIET) != 0) {
    rt_error("getopts: %s: is read only", var);
    return 2;
  }
  return status;
}
