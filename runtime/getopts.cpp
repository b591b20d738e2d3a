// getopts as dash has it: OPTIND names the next argument, a leading ':' in
// the option string makes errors silent, messages are plain lines.
#include "rt.h"

namespace {

// Where getopts is in the positional parameters. dash keeps this beside
// each list of positional parameters: `set --` and `shift` start again at
// the first argument, a function call starts its own list and the caller
// resumes where it was when the function returns; any change of OPTIND by
// the script (also to the text it holds, or a local OPTIND put back) starts
// at the argument it names. The script sees only OPTIND, which already
// names the next argument while a group ("-abc") is being read.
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
bool own_write;  // getopts itself is setting OPTIND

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

// dash's getopts stops at a variable it cannot set, with its message
// and status 2.
bool set_or_say(const char *name, const char *value) {
  if (value ? rt_var_set(name, value, RT_VAR_QUIET) == 0 : !rt_var_is_readonly(name)) {
    if (!value) rt_var_unset(name);
    return true;
  }
  rt_error("getopts: %s: is read only", name);
  return false;
}

bool set_optind(int64_t v) {
  char buf[24];
  buf[rt_format_int(v, buf)] = '\0';
  own_write = true;
  const bool ok = set_or_say("OPTIND", buf);
  own_write = false;
  return ok;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// OPTIND's new text read as dash reads it: blanks, a sign and decimal
// digits, blanks, from 0 to INT_MAX; anything else is "Illegal number" and
// the end of the script (or of the child), with the builtin's name first
// when a builtin made the change.
void optind_changed(const char *text) {
  if (own_write) return;
  const char *p = text;
  while (is_space(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char *digits = p;
  uint64_t n = 0;
  for (; is_digit(*p) && n <= uint64_t(INT32_MAX); ++p) n = n * 10 + uint64_t(*p - '0');
  while (is_space(*p)) ++p;
  if (p == digits || *p != '\0' || n > uint64_t(INT32_MAX) || (negative && n != 0)) {
    if (rt_builtin_running)
      rt_error("%s: Illegal number: %s", rt_builtin_running, text);
    else
      rt_error("Illegal number: %s", text);
    rt_die(2);
  }
  remember({rt_pos_serial(), n == 0 ? 1 : int64_t(n), 0});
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

void (*rt_hook_optind)(const char *text);

void rt_getopts_init(void) { rt_hook_optind = optind_changed; }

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
  for (size_t i = 0; i < nplaces; ++i) {
    if (same_list(places[i], state)) {
      state = places[i];
      break;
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
  if (state.offset != 0 && (arg == nullptr || state.offset >= rt_strlen(arg))) {
    // The group was read from other arguments (`getopts o v ARGS` after
    // the parameters' "-ab"): dash goes on at the next one.
    ++state.index;
    state.offset = 0;
    arg = state.index <= nargs ? arg_at(state.index) : nullptr;
  }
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
    // dash's scan: each letter, and the ':' after it skipped, so that a
    // ':' is an option only where no letter owns it (":a", "a::").
    const char *known = optstring;
    while (*known != '\0' && *known != c) {
      if (*++known == ':') ++known;
    }
    const char *optarg = "";
    if (*known == '\0') {
      if (silent) {
        optarg = letter;
      } else {
        say("Illegal option -", c, "");
        optarg = nullptr;
      }
    } else if (known[1] == ':') {
      if (arg[state.offset] != '\0') {
        optarg = arg + state.offset;
        result = letter;
      } else if (state.index < nargs) {
        optarg = arg_at(state.index + 1);
        ++state.index;
        result = letter;
      } else if (silent) {
        optarg = letter;
        result = ":";
      } else {
        say("No arg for -", c, " option");
        optarg = nullptr;
      }
      state.offset = 0;
      ++state.index;
    } else {
      result = letter;
    }
    if (!set_or_say("OPTARG", optarg)) return 2;
    if (state.offset != 0 && arg[state.offset] == '\0') {
      state.offset = 0;
      ++state.index;
    }
  }
  remember(state);
  if (!set_optind(state.offset != 0 ? state.index + 1 : state.index)) return 2;
  // The variable failing (a bad name, readonly, OPTIND given a letter):
  // getopts fails and starts again at the first argument, as dash's does.
  bool ok = true;
  if (!rt_is_name(var, rt_strlen(var))) {
    rt_error("getopts: %s: bad variable name", var);
    ok = false;
  } else if (rt_strcmp(var, "OPTIND") == 0 && !is_digit(result[0])) {
    rt_error("getopts: Illegal number: %s", result);
    ok = false;
  } else if (!set_or_say(var, result)) {
    ok = false;
  }
  if (!ok) {
    remember({state.list, 1, 0});
    return 2;
  }
  return status;
}
