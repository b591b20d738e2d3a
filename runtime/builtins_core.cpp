// The builtins of the runtime core and the table of every builtin: `:`
// true false exit shift set unset export readonly local command exec, and
// the names generated code handles itself (break continue return .).
// Errors of special builtins end the script with status 2, as in dash.
#include "rt.h"
#include "sys.h"

bool rt_special_errors_soft;

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An error of a special builtin ends the script (status 2), except when
// `command` runs it: then it is the builtin's status.
int32_t special_error() {
  if (!rt_special_errors_soft) rt_die(2);
  return 2;
}

int32_t illegal_option(const char *builtin, const char *arg) {
  rt_error("%s: Illegal option %s", builtin, arg);
  return special_error();
}

int32_t bad_name(const char *builtin, const char *arg) {
  rt_error("%s: %s: bad variable name", builtin, arg);
  return special_error();
}

int32_t builtin_colon(int32_t, char **) { return 0; }
int32_t builtin_false(int32_t, char **) { return 1; }

// A count of break/continue as dash reads it: blanks around, an optional +,
// digits, above 0; anything else is "Illegal number" and the end.
int32_t loop_count_of(const char *builtin, const char *arg) {
  const char *p = arg;
  while (is_space(*p)) ++p;
  if (*p == '+') ++p;
  const char *digits = p;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9' && v <= 2147483647) v = v * 10 + (*p++ - '0');
  while (is_space(*p)) ++p;
  if (p == digits || *p || v == 0 || v > 2147483647) {
    rt_error("%s: Illegal number: %s", builtin, arg);
    rt_die(2);
  }
  return static_cast<int32_t>(v);
}

// A break, continue or return run under a name the compiler could not see
// (`$cmd`, `command break`): the jump the code after the command takes.
int32_t jump_kind;
int32_t jump_value;

}  // namespace

// dash reads `. NAME` without a slash from the first regular file NAME in
// a PATH directory (an empty element is the current directory), never
// from the current directory otherwise.
bool rt_dot_in_path(const char *name) {
  const char *path = rt_var_get("PATH");
  if (!path) path = "";
  RtBuf cand = {};
  bool found = false;
  for (const char *p = path; !found && rt_path_candidate(&p, name, &cand);) {
    RtStat st;
    found = sys_stat(cand.data, &st) == 0 && (st.st_mode & RT_S_IFMT) == RT_S_IFREG;
  }
  rt_buf_free(&cand);
  return found;
}

int32_t rt_dot_search(const char *name, int32_t soft, uint32_t line) {
  if (rt_dot_in_path(name)) return 0;
  rt_line = line;
  rt_error(".: %s: not found", name);
  if (!soft) rt_die(2);
  return rt_status = 2;
}

namespace {

// rt_dot_assigns runs the `.` command itself: its file is compiled in.
bool dot_compiled;

// break/continue/return/`.`/eval with a literal name are compiled by the
// code generator. Reaching one here: break/continue/return under a
// computed name or `command` (recorded for the compiled code to take), `.`
// of a file the compiler could not read in, or an eval whose text the
// compiler never saw (alias and unalias likewise).
// What the alias command about to run does (rt_alias_expect), or null.
const RtAliasRun *alias_expected;

int32_t builtin_compiled(int32_t argc, char **argv) {
  if (argv[0][0] == '.') {
    if (argv[1] && rt_strcmp(argv[1], "--") == 0) ++argv;
    if (!argv[1] || dot_compiled) {
      dot_compiled = false;
      return 0;
    }
    RtStat st;
    if (!rt_strchr(argv[1], '/')) {
      if (!rt_dot_in_path(argv[1])) {
        rt_error(".: %s: not found", argv[1]);
        return special_error();
      }
    } else if (sys_stat(argv[1], &st) != 0) {
      rt_error(".: cannot open %s: No such file", argv[1]);
      return special_error();
    } else if ((st.st_mode & RT_S_IFMT) == RT_S_IFDIR) {
      return 0;  // dash reads nothing from a directory
    }
    rt_error(".: %s: cannot be read at run time", argv[1]);
    return special_error();
  }
  if ((argv[0][0] == 'a' || argv[0][0] == 'u') && alias_expected) {
    // One the compiler ran as it read the script.
    const RtAliasRun *run = alias_expected;
    alias_expected = nullptr;
    if (run->err_len) {
      rt_flush();
      rt_write(2, reinterpret_cast<const char *>(run->err), static_cast<size_t>(run->err_len));
    }
    if (run->out_len)
      rt_write(1, reinterpret_cast<const char *>(run->out), static_cast<size_t>(run->out_len));
    return static_cast<int32_t>(run->status);
  }
  if (argv[0][0] == 'a' || argv[0][0] == 'u') {
    // alias/unalias under a computed name: aliases change how the script
    // is read, which was done when it was compiled.
    rt_error("%s: aliases cannot change a compiled script", argv[0]);
    rt_die(2);
  }
  if (argv[0][0] == 'e') {
    // An eval under a computed name: its text was not parsed with the
    // script (an empty one runs nothing, as in dash).
    if (argc == 1) return 0;
    RtBuf b = {};
    for (int32_t i = 1; i < argc; ++i) {
      if (i > 1) rt_buf_addc(&b, ' ');
      rt_buf_adds(&b, argv[i]);
    }
    rt_error("eval: cannot run text the script was not compiled for: %s", b.data ? b.data : "");
    rt_die(2);
  }
  if (argv[0][0] == 'r') {
    int32_t status = rt_status;
    if (argc > 1 && !rt_parse_status(argv[0], argv[1], &status)) rt_die(2);
    jump_kind = RT_JUMP_RETURN;
    jump_value = status;
    return status;
  }
  jump_kind = argv[0][0] == 'b' ? RT_JUMP_BREAK : RT_JUMP_CONTINUE;
  jump_value = argc > 1 ? loop_count_of(argv[0], argv[1]) : 1;
  return 0;
}

int32_t builtin_exit(int32_t argc, char **argv) {
  int32_t status = rt_hook_exit_status ? rt_hook_exit_status() : rt_status;
  if (argc > 1 && !rt_parse_status(argv[0], argv[1], &status)) return special_error();
  rt_exit(status);
}

int32_t builtin_shift(int32_t argc, char **argv) {
  int32_t n = 1;
  if (argc > 1 && !rt_parse_status(argv[0], argv[1], &n)) return special_error();
  if (n > rt_pos_count()) {
    rt_error("shift: can't shift that many");
    return special_error();
  }
  rt_pos_shift(n);
  return 0;
}

const RtOptionInfo *option_by_letter(char c) {
  const RtOptionInfo *t = rt_option_table();
  for (size_t i = 0; i < rt_option_count(); ++i) {
    if (t[i].letter == c) return &t[i];
  }
  return nullptr;
}

const RtOptionInfo *option_by_name(const char *name) {
  const RtOptionInfo *t = rt_option_table();
  for (size_t i = 0; i < rt_option_count(); ++i) {
    if (rt_strcmp(t[i].name, name) == 0) return &t[i];
  }
  return nullptr;
}

void print_options(bool as_commands) {
  RtBuf b = {};
  if (!as_commands) rt_buf_adds(&b, "Current option settings\n");
  const RtOptionInfo *t = rt_option_table();
  for (size_t i = 0; i < rt_option_count(); ++i) {
    bool on = rt_opts.*(t[i].field);
    if (as_commands) {
      rt_buf_adds(&b, on ? "set -o " : "set +o ");
      rt_buf_adds(&b, t[i].name);
    } else {
      rt_buf_adds(&b, t[i].name);
      for (size_t n = rt_strlen(t[i].name); n < 16; ++n) rt_buf_addc(&b, ' ');
      rt_buf_adds(&b, on ? "on" : "off");
    }
    rt_buf_addc(&b, '\n');
  }
  rt_write(1, b.data, b.len);
  rt_buf_free(&b);
}

void set_option(const RtOptionInfo *o, bool on) {
  if (o->field == &RtOptions::monitor && on) {
    rt_error("set: can't access tty; job control turned off");
    return;
  }
  rt_opts.*(o->field) = on;
}

int32_t builtin_set(int32_t argc, char **argv) {
  if (argc == 1) {
    rt_var_print_all();
    return 0;
  }
  int32_t i = 1;
  bool operands = false;
  for (; i < argc; ++i) {
    const char *a = argv[i];
    if ((a[0] != '-' && a[0] != '+') || (a[0] == '+' && !a[1])) {
      operands = a[0] != '+';
      if (!operands) ++i;  // a lone '+' ends the options too
      break;
    }
    if (a[0] == '-' && (!a[1] || (a[1] == '-' && !a[2]))) {
      if (!a[1]) rt_opts.xtrace = rt_opts.verbose = false;  // `set -`
      ++i;
      operands = a[1] || i < argc;
      break;
    }
    bool on = a[0] == '-';
    for (const char *c = a + 1; *c; ++c) {
      if (*c == 'o') {
        if (i + 1 >= argc) {
          print_options(!on);
          continue;
        }
        const char *name = argv[++i];
        const RtOptionInfo *o = option_by_name(name);
        if (!o) {
          rt_error("set: Illegal option -o %s", name);
          return special_error();
        }
        set_option(o, on);
        continue;
      }
      const RtOptionInfo *o = option_by_letter(*c);
      if (!o) {
        char opt[3] = {'-', *c, 0};
        return illegal_option("set", opt);
      }
      set_option(o, on);
    }
  }
  if (operands) rt_pos_set(argc - i, argv + i);
  // A non-interactive shell with -n reads on and runs nothing more, not
  // even its EXIT action (dash evaluates it under -n too).
  if (rt_opts.noexec) {
    rt_verbose_rest();
    rt_flush();
    sys_exit_group(0);
  }
  return 0;
}

int32_t builtin_unset(int32_t argc, char **argv) {
  bool functions = false, variables = false;
  RtOptionScan scan = {1, nullptr};
  for (char c; (c = rt_next_option(argc, argv, &scan)) != 0;) {
    if (c == 'f') {
      functions = true;
    } else if (c == 'v') {
      variables = true;
    } else {
      char opt[3] = {'-', c, 0};
      return illegal_option("unset", opt);
    }
  }
  int32_t i = scan.index;
  if (!functions) variables = true;
  for (; i < argc; ++i) {
    if (variables) {
      if (!rt_is_name(argv[i], rt_strlen(argv[i]))) return bad_name("unset", argv[i]);
      if (rt_var_unset(argv[i])) return special_error();
    }
    if (functions) rt_undefine_function(argv[i]);
  }
  return 0;
}

// export and readonly: NAME[=VALUE]... or a listing (-p or nothing).
int32_t declare(int32_t argc, char **argv, bool readonly) {
  const char *self = argv[0];
  int32_t i = 1;
  bool print = false;
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
    if (argv[i][1] == '-' && !argv[i][2]) {
      ++i;
      break;
    }
    for (const char *c = argv[i] + 1; *c; ++c) {
      if (*c != 'p') {
        char opt[3] = {'-', *c, 0};
        return illegal_option(self, opt);
      }
      print = true;
    }
  }
  if (print || i >= argc) {
    rt_var_print_flagged(readonly);
    return 0;
  }
  const int32_t flag = (readonly ? RT_VAR_READONLY : RT_VAR_EXPORT) | RT_VAR_QUIET;
  for (; i < argc; ++i) {
    char *a = argv[i];
    char *eq = a;
    while (*eq && *eq != '=') ++eq;
    const size_t n = static_cast<size_t>(eq - a);
    char *name = rt_strndup(a, n);
    int32_t status = 0;
    if (!rt_is_name(a, n)) {
      status = bad_name(self, name);
    } else if (rt_var_set(name, *eq ? eq + 1 : nullptr, flag)) {
      rt_error("%s: %s: is read only", self, name);
      status = special_error();
    }
    rt_free(name);
    if (status) return status;
  }
  return 0;
}

int32_t builtin_export(int32_t argc, char **argv) { return declare(argc, argv, false); }
int32_t builtin_readonly(int32_t argc, char **argv) { return declare(argc, argv, true); }

int32_t builtin_local(int32_t argc, char **argv) {
  if (rt_function_depth() == 0) {
    rt_error("local: not in a function");
    return special_error();
  }
  for (int32_t i = 1; i < argc; ++i) {
    char *a = argv[i];
    if (a[0] == '-' && !a[1]) {
      rt_scope_save_options();
      continue;
    }
    char *eq = a;
    while (*eq && *eq != '=') ++eq;
    const size_t n = static_cast<size_t>(eq - a);
    char *name = rt_strndup(a, n);
    int32_t status = 0;
    if (!rt_is_name(a, n) && !*eq) {
      status = bad_name("local", name);
    } else if (!rt_is_name(a, n)) {
      // dash makes the variable all the same (`set` lists it); putting it
      // back when the function returns is what fails.
      rt_scope_save(name);
      rt_var_set(name, eq + 1, RT_VAR_QUIET);
    } else {
      // dash makes `local 1x=v` too; only putting it back when the function
      // returns fails ("1x: bad variable name", the end of the script).
      rt_scope_save(name);
      if (*eq && rt_var_set(name, eq + 1, RT_VAR_QUIET)) {
        rt_error("local: %s: is read only", name);
        status = special_error();
      }
    }
    rt_free(name);
    if (status) return status;
  }
  return 0;
}

const char *const kKeywords[] = {"!",    "{",  "}",   "case", "do", "done", "elif",  "else",
                                 "esac", "fi", "for", "if",   "in", "then", "until", "while"};

// command -v / -V of one name.
int32_t describe(const char *name, bool verbose) {
  RtBuf b = {};
  int32_t status = 0;
  bool keyword = false;
  for (const char *k : kKeywords) keyword = keyword || rt_strcmp(k, name) == 0;
  const RtBuiltin *bi = rt_find_builtin(name);
  if (keyword) {
    rt_buf_adds(&b, name);
    if (verbose) rt_buf_adds(&b, " is a shell keyword");
  } else if (rt_find_function(name)) {
    rt_buf_adds(&b, name);
    if (verbose) rt_buf_adds(&b, " is a shell function");
  } else if (bi || rt_strcmp(name, "kill") == 0) {
    // kill is a builtin of the runtime's second half, which a program that
    // only asks about it may not carry.
    rt_buf_adds(&b, name);
    if (verbose)
      rt_buf_adds(&b, bi && bi->special ? " is a special shell builtin" : " is a shell builtin");
  } else {
    const char *cached = rt_cached_command(name);
    bool was_cached = cached != nullptr;
    int32_t err;
    char *path = rt_strchr(name, '/') ? nullptr : rt_find_command(name, &err);
    if (rt_strchr(name, '/')) {
      // dash names any path that exists, be it a directory or not executable.
      RtStat st;
      if (sys_stat(name, &st) == 0) path = rt_strdup(name);
    }
    if (path) {
      if (verbose) {
        rt_buf_adds(&b, name);
        rt_buf_adds(&b, was_cached ? " is a tracked alias for " : " is ");
      }
      rt_buf_adds(&b, path);
      rt_free(path);
    } else {
      status = 127;
      if (verbose) {
        rt_buf_adds(&b, name);
        rt_buf_adds(&b, ": not found");
      }
    }
  }
  if (b.len) rt_buf_addc(&b, '\n');
  rt_write(1, b.data ? b.data : "", b.len);
  rt_buf_free(&b);
  return status;
}

// type: command -V of every operand (dash reads no options: "-p" is a name).
int32_t builtin_type(int32_t argc, char **argv) {
  int32_t status = 0;
  for (int32_t i = 1; i < argc; ++i) status |= describe(argv[i], true);
  return status;
}

int32_t builtin_command(int32_t argc, char **argv) {
  int32_t i = 1;
  int32_t mode = 0;  // 'v', 'V' or 0: run
  bool default_path = false;
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
    if (argv[i][1] == '-' && !argv[i][2]) {
      ++i;
      break;
    }
    for (const char *c = argv[i] + 1; *c; ++c) {
      if (*c == 'v' || *c == 'V') {
        if (mode != 'V') mode = *c;  // dash: -V anywhere wins
      } else if (*c == 'p') {
        default_path = true;
      } else {
        char opt[3] = {'-', *c, 0};
        rt_error("command: Illegal option %s", opt);
        return 2;
      }
    }
  }
  if (i >= argc) return 0;
  size_t mark = rt_scope_mark();
  if (default_path) {
    rt_scope_save("PATH");
    rt_var_set("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               RT_VAR_QUIET);
  }
  int32_t status;
  if (mode) {
    status = describe(argv[i], mode == 'V');
  } else {
    // dash: a special builtin run by command reports its errors as its
    // status, and `command local` makes its variables in a scope of its own,
    // gone when it returns.
    const bool soft = rt_special_errors_soft;
    rt_special_errors_soft = true;
    const bool local = rt_strcmp(argv[i], "local") == 0;
    size_t frame = local ? rt_function_enter() : 0;
    status = rt_run_argv(argc - i, argv + i, RT_RUN_NO_FUNCTIONS);
    if (local) rt_function_leave(frame);
    rt_special_errors_soft = soft;
  }
  rt_scope_restore(mark);
  return status;
}

int32_t builtin_exec(int32_t argc, char **argv) {
  if (argc < 2) return 0;
  int32_t err;
  char *path = rt_find_command(argv[1], &err);
  if (!path) {
    // The end of the script even under `command`, as in dash.
    rt_error("exec: %s: %s", argv[1], err == RT_EACCES ? "Permission denied" : "not found");
    rt_die(127);
  }
  rt_exec_or_die(path, argv + 1, "exec: ", !rt_strchr(argv[1], '/'));
}

const RtBuiltin kBuiltins[] = {
    {".", builtin_compiled, true},        {":", builtin_colon, true},
    {"alias", builtin_compiled, false},   {"[", rt_builtin_bracket, false},
    {"break", builtin_compiled, true},    {"cd", rt_builtin_cd, false},
    {"chdir", rt_builtin_cd, false},      {"command", builtin_command, false},
    {"continue", builtin_compiled, true}, {"echo", rt_builtin_echo, false},
    {"eval", builtin_compiled, true},     {"exec", builtin_exec, true},
    {"exit", builtin_exit, true},         {"export", builtin_export, true},
    {"false", builtin_false, false},      {"local", builtin_local, true},
    {"pwd", rt_builtin_pwd, false},       {"readonly", builtin_readonly, true},
    {"return", builtin_compiled, true},   {"set", builtin_set, true},
    {"shift", builtin_shift, true},       {"test", rt_builtin_test, false},
    {"true", builtin_colon, false},       {"type", builtin_type, false},
    {"umask", rt_builtin_umask, false},   {"unalias", builtin_compiled, false},
    {"unset", builtin_unset, true},
};

}  // namespace

bool rt_parse_status(const char *builtin, const char *arg, int32_t *out) {
  // dash reads these as decimal numbers from 0 to 2^31-1, blanks around
  // and a leading '+' allowed.
  const char *p = arg;
  while (is_space(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  const char *digits = p;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9' && v <= 0x7fffffffu) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  while (is_space(*p)) ++p;
  if (p == digits || *p || v > 0x7fffffffu || (digits > arg && digits[-1] == '-' && v != 0)) {
    rt_error("%s: Illegal number: %s", builtin, arg);
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

const RtBuiltin *rt_find_builtin(const char *name) {
  for (const RtBuiltin &b : kBuiltins) {
    if (b.name[0] == name[0] && rt_strcmp(b.name, name) == 0) return &b;
  }
  return rt_hook_find_builtin ? rt_hook_find_builtin(name) : nullptr;
}

namespace {

// The words of a command compiled in place, expanded (messages at its
// line) and traced under set -x as rt_simple would.
void expand_traced(const RtSimple *cmd, RtVec *args) {
  rt_line = cmd->line;
  const RtWord *words = reinterpret_cast<const RtWord *>(cmd->words);
  for (uint32_t i = 0; i < cmd->nwords; ++i) rt_expand_fields(&words[i], args);
  rt_line = cmd->line;
  if (rt_opts.xtrace) rt_trace(nullptr, 0, args->items, args->count);
}

}  // namespace

int32_t rt_dot_assigns(const RtSimple *cmd) {
  dot_compiled = true;
  const int32_t status = rt_simple(cmd);
  dot_compiled = false;
  return status;
}

bool rt_redirect_operand(const RtSimple *cmd, int32_t argc, char **argv) {
  if (!cmd->redirs || !rt_hook_redir_apply) return false;
  int32_t r =
      rt_hook_redir_apply(reinterpret_cast<const RtRedirList *>(cmd->redirs), argc, argv, true);
  if (r < 0) rt_die(2);  // a special builtin's
  rt_line = cmd->line;
  return r > 0;
}

int32_t rt_alias_expect(const RtAliasRun *run) {
  alias_expected = run;
  return rt_status;
}

void rt_trace_command(const RtSimple *cmd) {
  if (!rt_opts.xtrace) return;
  RtVec args = {};
  expand_traced(cmd, &args);
  rt_vec_free(&args);
}

const char *rt_dot_enter_words(const RtSimple *cmd) {
  RtVec args = {};
  expand_traced(cmd, &args);
  size_t file = args.count && rt_strcmp(args.items[0], "command") == 0 ? 2 : 1;
  if (file + 1 < args.count && rt_strcmp(args.items[file], "--") == 0) ++file;  // `. -- FILE`
  const char *name = file < args.count ? args.items[file] : "";
  // The names are kept for the messages of the file's commands: one copy
  // of each name however often the file is read.
  struct DotName {
    DotName *next;
    char *prefix;
  };
  static DotName *names;
  RtBuf b = {nullptr, 0, 0};
  rt_buf_adds(&b, name);
  rt_buf_adds(&b, ": ");
  char *prefix = rt_buf_take(&b);
  rt_vec_free(&args);
  DotName *d = names;
  while (d && rt_strcmp(d->prefix, prefix) != 0) d = d->next;
  if (d) {
    rt_free(prefix);
  } else {
    d = static_cast<DotName *>(rt_alloc(sizeof(DotName)));
    d->next = names;
    d->prefix = prefix;
    names = d;
  }
  return rt_dot_enter(d->prefix);
}

int32_t rt_loop_count(const RtSimple *cmd) {
  RtVec args = {};
  expand_traced(cmd, &args);
  const bool redirected = rt_redirect_operand(cmd, int32_t(args.count), args.items);
  // No operand once expanded: one loop.
  int32_t count = args.count > 1 ? loop_count_of(args.items[0], args.items[1]) : 1;
  if (redirected) rt_hook_redir_pop(nullptr);
  rt_vec_free(&args);
  return count;
}

int32_t rt_jump_take(void) {
  int32_t kind = jump_kind;
  jump_kind = RT_JUMP_NONE;
  return kind;
}

int32_t rt_jump_value(void) { return jump_value; }

void rt_jump_set(int32_t kind, int32_t value) {
  jump_kind = kind;
  jump_value = value;
}

int32_t rt_return_status(const RtSimple *cmd) {
  RtVec args = {};
  expand_traced(cmd, &args);
  const bool redirected = rt_redirect_operand(cmd, int32_t(args.count), args.items);
  int32_t status = rt_status;
  if (args.count > 1 && !rt_parse_status(args.items[0], args.items[1], &status)) rt_die(2);
  if (redirected) rt_hook_redir_pop(nullptr);
  rt_vec_free(&args);
  return status;
}

char rt_next_option(int32_t argc, char **argv, RtOptionScan *scan) {
  if (scan->next && *scan->next) return *scan->next++;
  if (scan->index >= argc) return 0;
  const char *a = argv[scan->index];
  if (a[0] != '-' || !a[1]) return 0;
  ++scan->index;
  if (a[1] == '-' && !a[2]) return 0;
  scan->next = a + 2;
  return a[1];
}
