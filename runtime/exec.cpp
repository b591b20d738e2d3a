// External commands: the search through PATH as dash does it (with its
// cache of found commands), fork and execve, and the status of the child.
#include "rt.h"
#include "sys.h"

int32_t rt_errexit_suppressed;
char **rt_script_pos_items;
int32_t rt_script_pos_count;
int64_t rt_bg_pid;
int32_t rt_exec_tail;

RtFound *rt_found_list;
int32_t rt_trace_fd;
int32_t rt_cmdsub_status;

namespace {
uint32_t found_generation;
uint32_t found_seq;
}  // namespace

void rt_found_forget_all(void) {
  while (rt_found_list) {
    RtFound *f = rt_found_list;
    rt_found_list = f->next;
    rt_free(f->name);
    rt_free(f->path);
    rt_free(f);
  }
  found_generation = rt_path_generation;
}

void rt_found_refresh(void) {
  if (found_generation != rt_path_generation) rt_found_forget_all();
}

namespace {

bool has_slash(const char *s) {
  for (; *s; ++s) {
    if (*s == '/') return true;
  }
  return false;
}

const char *kSignalNames[] = {
    nullptr,
    "Hangup",
    "Interrupt",
    "Quit",
    "Illegal instruction",
    "Trace/breakpoint trap",
    "Aborted",
    "Bus error",
    "Floating point exception",
    "Killed",
    "User defined signal 1",
    "Segmentation fault",
    "User defined signal 2",
    "Broken pipe",
    "Alarm clock",
    "Terminated",
    "Stack fault",
    "Child exited",
    "Continued",
    "Stopped (signal)",
    "Stopped",
    "Stopped (tty input)",
    "Stopped (tty output)",
    "Urgent I/O condition",
    "CPU time limit exceeded",
    "File size limit exceeded",
    "Virtual timer expired",
    "Profiling timer expired",
    "Window changed",
    "I/O possible",
    "Power failure",
    "Bad system call",
};

// Whether dash takes a file the kernel cannot run for a binary, not a
// script: a control character (other than \t..\r, SO, SI and ESC) in its
// first line, within its first 128 bytes.
bool looks_binary(const char *path) {
  long fd = sys_open(path, RT_O_RDONLY | RT_O_CLOEXEC, 0);
  if (fd < 0) return false;
  unsigned char head[128];
  long n = sys_read(static_cast<int>(fd), head, sizeof head);
  sys_close(static_cast<int>(fd));
  for (long i = 0; i < n && head[i] != '\n'; ++i) {
    unsigned char c = head[i];
    if ((c < 9 || (c > 15 && c < 32 && c != 27)) || c == 127) return true;
  }
  return false;
}

// execve, and for a file the kernel cannot run (no #! line) the same file
// as a script of the system's shell, as dash runs such files itself.
long exec_file(const char *path, char **argv, char **envp) {
  long e = sys_execve(path, argv, envp);
  if (e != -RT_ENOEXEC || looks_binary(path)) return e;
  size_t n = 0;
  while (argv[n]) ++n;
  char **args = static_cast<char **>(rt_alloc((n + 2) * sizeof(char *)));
  args[0] = const_cast<char *>("sh");
  args[1] = const_cast<char *>(path);
  for (size_t i = 1; i <= n; ++i) args[i + 1] = argv[i];
  sys_execve("/bin/sh", args, envp);
  return e;
}

// Runs the command found at `path` for the name argv[0]. When that file is
// gone (a remembered path whose command was removed), the directories of
// PATH after the one it was in are tried in turn, as dash's child does; the
// error is the last that was not "not there" (then *via_path is false: a
// file found so that cannot run is 126 in dash, not PATH's 127).
long exec_command(const char *path, char **argv, char **envp, bool *via_path) {
  long e = exec_file(path, argv, envp);
  if ((e != -RT_ENOENT && e != -RT_ENOTDIR) || has_slash(argv[0])) return e;
  const char *dirs = rt_var_get("PATH");
  if (!dirs) return e;
  RtBuf cand = {};
  bool after = false;
  for (const char *p = dirs; rt_path_candidate(&p, argv[0], &cand);) {
    if (after) {
      long e2 = exec_file(cand.data, argv, envp);
      if (e2 != -RT_ENOENT && e2 != -RT_ENOTDIR) {
        e = e2;
        *via_path = false;
      }
    } else {
      after = rt_strcmp(cand.data, path) == 0;
    }
  }
  rt_buf_free(&cand);
  return e;
}

}  // namespace

bool rt_path_candidate(const char **p, const char *name, RtBuf *cand) {
  const char *s = *p;
  if (!s) return false;
  const char *end = s;
  while (*end && *end != ':') ++end;
  cand->len = 0;
  if (end > s) {  // an empty element is the current directory
    rt_buf_add(cand, s, static_cast<size_t>(end - s));
    rt_buf_addc(cand, '/');
  }
  rt_buf_adds(cand, name);
  *p = *end ? end + 1 : nullptr;
  return true;
}

char *rt_find_command(const char *name, int32_t *error) {
  *error = 0;
  if (has_slash(name)) return rt_strdup(name);
  rt_found_refresh();
  for (RtFound *f = rt_found_list; f; f = f->next) {
    if (rt_strcmp(f->name, name) == 0) return rt_strdup(f->path);
  }
  const char *path = rt_var_get("PATH");
  if (!path) path = "";
  bool denied = false;
  RtBuf cand = {};
  for (const char *p = path; rt_path_candidate(&p, name, &cand);) {
    RtStat st;
    if (sys_stat(cand.data, &st) == 0) {
      if ((st.st_mode & RT_S_IFMT) == RT_S_IFREG && sys_access(cand.data, RT_X_OK) == 0) {
        RtFound *f = static_cast<RtFound *>(rt_alloc(sizeof(RtFound)));
        f->name = rt_strdup(name);
        f->path = rt_strdup(cand.data);
        f->next = rt_found_list;
        f->seq = ++found_seq;
        rt_found_list = f;
        char *r = rt_strdup(cand.data);
        rt_buf_free(&cand);
        return r;
      }
      denied = true;
    }
  }
  rt_buf_free(&cand);
  *error = denied ? RT_EACCES : RT_ENOENT;
  return nullptr;
}

const char *rt_cached_command(const char *name) {
  rt_found_refresh();
  for (RtFound *f = rt_found_list; f; f = f->next) {
    if (rt_strcmp(f->name, name) == 0) return f->path;
  }
  return nullptr;
}

const char *rt_signal_name(int32_t sig) {
  if (sig > 0 && sig < static_cast<int32_t>(sizeof kSignalNames / sizeof kSignalNames[0])) {
    return kSignalNames[sig];
  }
  return nullptr;
}

int32_t rt_wait_status(int32_t raw) {
  if (rt_wifexited(raw)) return rt_wexitstatus(raw);
  if (rt_wifsignaled(raw)) {
    int32_t sig = rt_wtermsig(raw);
    // dash says nothing for an interrupt or a closed pipe.
    if (sig != RT_SIGINT && sig != RT_SIGPIPE) {
      RtBuf b = {};
      const char *name = rt_signal_name(sig);
      if (name) {
        rt_buf_adds(&b, name);
      } else {
        rt_buf_adds(&b, "Signal ");
        rt_buf_add_int(&b, sig);
      }
      if (rt_wcoredump(raw)) rt_buf_adds(&b, " (core dumped)");
      rt_buf_addc(&b, '\n');
      rt_flush();
      rt_write(2, b.data, b.len);
      rt_buf_free(&b);
    }
    return 128 + sig;
  }
  return 128 + ((raw >> 8) & 0x7f);  // stopped: not expected without job control
}

namespace {

const char *exec_error_text(long e) {
  switch (-e) {
    case RT_ENOENT:
    case RT_ENOTDIR:
      return "not found";
    case RT_EACCES:
      return "Permission denied";
    case RT_ENOEXEC:
      return "Exec format error";
    case RT_E2BIG:
      return "Argument list too long";
    case RT_ENAMETOOLONG:
      return "File name too long";
    case RT_ELOOP:
      return "Too many levels of symbolic links";
    case RT_ENOMEM:
      return "Out of memory";
  }
  return "cannot execute";
}

__attribute__((noreturn)) void exec_failed(long e, char **argv, const char *prefix, bool via_path) {
  int32_t status = 126;
  if (e == -RT_ENOENT || e == -RT_ENOTDIR) status = 127;
  // Through PATH dash reports 127 even for a file it may not run.
  if (e == -RT_EACCES && via_path) status = 127;
  rt_error("%s%s: %s", prefix, argv[0], exec_error_text(e));
  rt_die(status);
}

}  // namespace

void rt_exec_or_die(const char *path, char **argv, const char *prefix, bool via_path) {
  rt_flush();
  long e = exec_command(path, argv, rt_var_environ(), &via_path);
  exec_failed(e, argv, prefix, via_path);
}

namespace {

// The last command of a child process: the command replaces the process.
int32_t exec_in_place(char **argv) {
  int32_t err;
  char *path = rt_find_command(argv[0], &err);
  if (!path) {
    rt_error("%s: %s", argv[0], err == RT_EACCES ? "Permission denied" : "not found");
    return 127;
  }
  rt_exec_or_die(path, argv, "", !rt_strchr(argv[0], '/'));
}

}  // namespace

int32_t rt_run_external(char **argv) {
  int32_t err;
  char *path = rt_find_command(argv[0], &err);
  if (!path) {
    rt_error("%s: %s", argv[0], err == RT_EACCES ? "Permission denied" : "not found");
    return 127;
  }
  rt_flush();
  char **envp = rt_var_environ();  // made before the fork: the parent keeps it
  rt_process_facts();
  long pid = sys_fork();
  if (pid == 0) {
    bool via_path = !rt_strchr(argv[0], '/');
    long e = exec_command(path, argv, envp, &via_path);
    exec_failed(e, argv, "", via_path);
  }
  rt_free(path);
  if (pid < 0) {
    rt_error("Cannot fork");
    return 2;
  }
  int raw = 0;
  if (rt_hook_wait_external) {
    raw = rt_hook_wait_external(pid);
    if (raw < 0) return 127;
    return rt_wait_status(raw);
  }
  for (;;) {
    long r = sys_wait4(pid, &raw, 0);
    if (r == pid) break;
    if (r != -RT_EINTR) return 127;
  }
  return rt_wait_status(raw);
}

// ---- Functions ----------------------------------------------------------------------

namespace {

struct Function {
  char *name;
  uint64_t code;
};
Function *functions;  // open addressing, power-of-two size
size_t function_slots, function_count;

uint32_t name_hash(const char *s) {
  uint32_t h = 2166136261u;
  for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
  return h;
}

Function *function_slot(const char *name) {
  if (!function_slots) return nullptr;
  size_t i = name_hash(name) & (function_slots - 1);
  while (functions[i].name && rt_strcmp(functions[i].name, name) != 0) {
    i = (i + 1) & (function_slots - 1);
  }
  return &functions[i];
}

}  // namespace

void rt_define_function(const RtStr *name, uint64_t code) {
  const char *n = reinterpret_cast<const char *>(name->ptr);
  if ((function_count + 1) * 2 > function_slots) {
    Function *old = functions;
    size_t old_slots = function_slots;
    function_slots = function_slots ? function_slots * 2 : 16;
    functions = static_cast<Function *>(rt_alloc(function_slots * sizeof(Function)));
    rt_memset(functions, 0, function_slots * sizeof(Function));
    for (size_t i = 0; i < old_slots; ++i) {
      if (old[i].name) *function_slot(old[i].name) = old[i];
    }
    rt_free(old);
  }
  Function *f = function_slot(n);
  if (!f->name) {
    f->name = rt_strndup(n, name->len);
    ++function_count;
  }
  f->code = code;
}

uint64_t rt_find_function(const char *name) {
  Function *f = function_slot(name);
  return f && f->name ? f->code : 0;
}

void rt_undefine_function(const char *name) {
  // A removed entry stays as a name without code, so that probing past it
  // keeps working; defining the name again reuses it.
  Function *f = function_slot(name);
  if (f && f->name) f->code = 0;
}

// ---- Simple commands ----------------------------------------------------------------------

namespace {

bool name_char(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         (!first && c >= '0' && c <= '9');
}

// PS4 with its simple parameters expanded ($NAME, ${NAME}, $? $# $$ $- $0
// $1..$9 $@ $*); anything else stays as written.
void add_prompt(RtBuf *b, const char *p) {
  while (*p) {
    if (*p != '$') {
      rt_buf_addc(b, *p++);
      continue;
    }
    const char *start = p + 1;
    bool braced = *start == '{';
    const char *n = braced ? start + 1 : start;
    const char *end = n;
    if (name_char(*end, true)) {
      while (name_char(*end, false)) ++end;
    } else if (*end && rt_strchr("?#$-0123456789@*", *end)) {
      ++end;
    }
    if (end == n || (braced && *end != '}')) {
      rt_buf_addc(b, *p++);
      continue;
    }
    char *name = rt_strndup(n, static_cast<size_t>(end - n));
    char num[24];
    const char *value = nullptr;
    switch (name[0]) {
      case '?':
        rt_format_int(rt_status, num);
        value = num;
        break;
      case '#':
        rt_format_int(rt_pos_count(), num);
        value = num;
        break;
      case '$':
        rt_format_int(rt_shell_pid(), num);
        value = num;
        break;
      case '-':
        value = rt_flags_string();
        break;
      case '@':
      case '*':
        for (int32_t i = 1; i <= rt_pos_count(); ++i) {
          if (i > 1) rt_buf_addc(b, ' ');
          rt_buf_adds(b, rt_pos_get(i));
        }
        break;
      default:
        if (name[0] == '0') {
          value = rt_arg0();
        } else if (name[0] >= '1' && name[0] <= '9') {
          value = rt_pos_get(name[0] - '0');
        } else {
          value = rt_var_get(name);
        }
        break;
    }
    if (value) rt_buf_adds(b, value);
    rt_free(name);
    p = braced ? end + 1 : end;
  }
}

}  // namespace

namespace {

const RtPromptTable *prompt_table;
// PS4 is being expanded (also in a substitution's child made for it): dash
// traces nothing meanwhile.
bool in_prompt;

const RtWord *compiled_prompt(const char *ps4) {
  if (!prompt_table) return nullptr;
  size_t n = rt_strlen(ps4);
  const RtPrompt *p = reinterpret_cast<const RtPrompt *>(prompt_table->prompts);
  for (uint64_t i = 0; i < prompt_table->count; ++i)
    if (p[i].len == n && rt_memcmp(reinterpret_cast<const char *>(p[i].text), ps4, n) == 0)
      return reinterpret_cast<const RtWord *>(p[i].word);
  return nullptr;
}

// Where expanding PS4 fails, dash reports it and writes PS4 as it is: an
// unset parameter under set -u, a bad substitution.
bool prompt_fails(const RtWord *w) {
  const RtPart *parts = reinterpret_cast<const RtPart *>(w->parts);
  for (uint32_t i = 0; i < w->nparts; ++i) {
    const RtPart &p = parts[i];
    if (p.kind != RT_PART_PARAM) continue;
    if (p.op == RT_OP_BAD) {
      rt_error("Bad substitution");
      return true;
    }
    bool checked = p.op == RT_OP_PLAIN || p.op == RT_OP_LENGTH || p.op >= RT_OP_TRIM_SMALL_SUFFIX;
    if (!rt_opts.nounset || !checked) continue;
    if (p.param == RT_PARAM_VAR && !rt_var_get_index(p.index)) {
      rt_error("%s: parameter not set", rt_var_name(p.index));
      return true;
    }
    if (p.param == RT_PARAM_POSITIONAL && static_cast<int32_t>(p.index) > rt_pos_count()) {
      char digits[24];
      digits[rt_format_int(p.index, digits)] = 0;
      rt_error("%s: parameter not set", digits);
      return true;
    }
  }
  return false;
}

}  // namespace

void rt_prompts(const RtPromptTable *table) { prompt_table = table; }

void rt_trace(const RtTempAssign *temps, size_t ntemps, char *const *argv, size_t argc) {
  if (in_prompt) return;
  RtBuf b = {};
  const char *ps4 = rt_var_get("PS4");
  const RtWord *compiled = ps4 ? compiled_prompt(ps4) : nullptr;
  if (compiled && !prompt_fails(compiled)) {
    int32_t status = rt_status;
    in_prompt = true;
    char *text = rt_expand_word(compiled, RT_EXPAND_STRING);
    in_prompt = false;
    rt_status = status;
    rt_buf_adds(&b, text);
    rt_free(text);
  } else if (compiled) {
    rt_buf_adds(&b, ps4);
  } else if (ps4) {
    add_prompt(&b, ps4);
  }
  bool first = true;
  for (size_t i = 0; i < ntemps; ++i) {
    if (!first) rt_buf_addc(&b, ' ');
    first = false;
    rt_buf_adds(&b, temps[i].name);
    rt_buf_addc(&b, '=');
    rt_buf_adds(&b, temps[i].value);
  }
  for (size_t i = 0; i < argc; ++i) {
    if (!first) rt_buf_addc(&b, ' ');
    first = false;
    rt_buf_adds(&b, argv[i]);
  }
  rt_buf_addc(&b, '\n');
  rt_flush();
  rt_write(rt_trace_fd ? rt_trace_fd : 2, b.data, b.len);
  rt_buf_free(&b);
}

namespace {

int32_t call_function(uint64_t code, int32_t argc, char **argv) {
  // dash's limit, which also keeps a runaway recursion off the stack's end.
  if (rt_function_depth() >= 1000) {
    rt_error("Maximum function recursion depth (1000) reached");
    rt_die(2);
  }
  size_t frame = rt_function_enter();
  char **items = static_cast<char **>(rt_alloc(sizeof(char *) * static_cast<size_t>(argc)));
  for (int32_t i = 1; i < argc; ++i) items[i - 1] = rt_strdup(argv[i]);
  items[argc - 1] = nullptr;
  int32_t count = argc - 1;
  rt_pos_swap(&items, &count);
  // The script's own list while its outermost function runs: an EXIT
  // action that runs from inside sees it, as in dash.
  const bool outermost = rt_function_depth() == 1;
  if (outermost) {
    rt_script_pos_items = items;
    rt_script_pos_count = count;
  }
  // The body's commands are no builtin's (`command f`).
  const char *builtin = rt_builtin_running;
  rt_builtin_running = nullptr;
  int32_t status = reinterpret_cast<int32_t (*)(void)>(code)();
  rt_builtin_running = builtin;
  if (outermost) rt_script_pos_items = nullptr;
  rt_pos_swap(&items, &count);
  rt_pos_free(items, count);
  rt_function_leave(frame);
  return status;
}

bool is_declaration(const char *name) {
  return rt_strcmp(name, "export") == 0 || rt_strcmp(name, "readonly") == 0 ||
         rt_strcmp(name, "local") == 0;
}

// Whether the fields from `from` on name a declaration utility, also behind
// `command` and its options (command -p export a=$b), with nothing after it.
bool declaration_named(const RtVec *args, size_t from) {
  size_t i = from;
  while (i + 1 < args->count && rt_strcmp(args->items[i], "command") == 0) {
    ++i;
    while (i + 1 < args->count && args->items[i][0] == '-') {
      const bool end = rt_strcmp(args->items[i], "--") == 0;
      ++i;
      if (end) break;
    }
  }
  return i + 1 == args->count && is_declaration(args->items[i]);
}

// NAME=... written literally at the start of the word. In an eval's text
// the name may be made of holes (eval "export $name=\$value"): dash reads
// the text with their values in place, so they count as written; a hole
// after the = whose value holds blanks stood for several words of the text.
bool looks_like_assignment(const RtWord *w) {
  const RtPart *parts = reinterpret_cast<const RtPart *>(w->parts);
  RtBuf name = {nullptr, 0, 0};
  bool found = false;
  uint32_t i = 0;
  for (; i < w->nparts && !found; ++i) {
    const RtPart *p = &parts[i];
    if (p->flags & (RT_PF_QUOTED | RT_PF_DQUOTE)) break;
    if (p->kind == RT_PART_PARAM && p->param == RT_PARAM_HOLE && p->op == RT_OP_PLAIN && rt_holes &&
        p->index < rt_holes->count) {
      rt_buf_adds(&name, rt_holes->values[p->index]);
      continue;
    }
    if (p->kind != RT_PART_LITERAL) break;
    const char *t = reinterpret_cast<const char *>(p->text);
    uint32_t n = 0;
    while (n < p->len && t[n] != '=') ++n;
    rt_buf_add(&name, t, n);
    found = n < p->len;
  }
  found = found && name.len > 0 && rt_is_name(name.data, name.len);
  rt_buf_free(&name);
  for (; found && i < w->nparts; ++i) {
    const RtPart *p = &parts[i];
    if (!(p->flags & RT_PF_BLANKS) || !rt_holes || p->index >= rt_holes->count) continue;
    const char *v = rt_holes->values[p->index];
    if (rt_strchr(v, ' ') || rt_strchr(v, '\t')) return false;
  }
  return found;
}

// NAME=... as a field: where an eval hole makes a command's first word,
// its leading fields of this shape are assignments (eval "$kv").
size_t assignment_field(const char *s) {
  size_t n = 0;
  while (s[n] && s[n] != '=') ++n;
  return s[n] == '=' && n > 0 && rt_is_name(s, n) ? n : 0;
}

bool hole_word(const RtWord *w) {
  if (w->nparts != 1) return false;
  const RtPart *p = reinterpret_cast<const RtPart *>(w->parts);
  return p->kind == RT_PART_PARAM && p->param == RT_PARAM_HOLE && (p->flags & RT_PF_BLANKS);
}

enum CommandKind { CMD_NONE, CMD_SPECIAL, CMD_FUNCTION, CMD_REGULAR, CMD_EXTERNAL };

// A builtin's messages name the builtin, not the eval it runs in; the
// running builtin is known by name (OPTIND's message begins with it).
int32_t run_builtin(const RtBuiltin *bi, int32_t argc, char **argv) {
  const char *outer_builtin = rt_builtin_running;
  rt_builtin_running = argv[0];
  const char *outer = rt_msg_prefix;
  rt_msg_prefix = nullptr;
  int32_t status = bi->fn(argc, argv);
  rt_msg_prefix = outer;
  rt_builtin_running = outer_builtin;
  return status;
}

}  // namespace

const char *rt_builtin_running;

int32_t rt_run_argv(int32_t argc, char **argv, int32_t how) {
  const RtBuiltin *bi = rt_find_builtin(argv[0]);
  if (bi && bi->special) return run_builtin(bi, argc, argv);
  if (!(how & RT_RUN_NO_FUNCTIONS)) {
    if (uint64_t code = rt_find_function(argv[0])) return call_function(code, argc, argv);
  }
  if (bi) return run_builtin(bi, argc, argv);
  return rt_run_external(argv);
}

int32_t rt_simple(const RtSimple *cmd) {
  rt_line = cmd->line;
  // Cleared before anything else can run a command (substitutions).
  bool tail = rt_exec_tail != 0;
  rt_exec_tail = 0;
  rt_cmdsub_status = 0;
  // The words first; export, readonly and local take NAME=value operands
  // as assignments: expanded without splitting or globbing.
  RtVec args = {};
  const RtWord *words = reinterpret_cast<const RtWord *>(cmd->words);
  bool declaration = false;
  size_t lead = 0;  // assignments the value of an eval hole began the command with
  for (uint32_t i = 0; i < cmd->nwords; ++i) {
    if (declaration && looks_like_assignment(&words[i])) {
      rt_vec_push(&args, rt_expand_word(&words[i], RT_EXPAND_ASSIGN));
    } else {
      rt_expand_fields(&words[i], &args);
    }
    if (i == 0 && hole_word(&words[0]))
      while (lead < args.count && assignment_field(args.items[lead])) ++lead;
    if (!declaration && args.count > lead) declaration = declaration_named(&args, lead);
  }
  const int32_t argc = static_cast<int32_t>(args.count - lead);
  char **argv = args.items + lead;

  CommandKind kind = CMD_NONE;
  const RtBuiltin *bi = nullptr;
  uint64_t code = 0;
  if (argc > 0) {
    bi = rt_find_builtin(argv[0]);
    if (bi && bi->special) {
      kind = CMD_SPECIAL;
    } else if ((code = rt_find_function(argv[0])) != 0) {
      kind = CMD_FUNCTION;
    } else {
      kind = bi ? CMD_REGULAR : CMD_EXTERNAL;
    }
  }

  // Then the redirections (their words expanded after the command's), in
  // place before the assignments are expanded. They fail as dash's do: a
  // special builtin's failure ends the script, any other's is status 2.
  // `exec` makes them permanent.
  int32_t redirected = 0;  // 1: descriptors to put back after the command
  const bool builtin = kind == CMD_SPECIAL || kind == CMD_REGULAR;
  if (cmd->redirs) {
    redirected = rt_hook_redir_apply(reinterpret_cast<const RtRedirList *>(cmd->redirs), argc, argv,
                                     builtin);
    if (redirected < 0) {
      if (kind == CMD_SPECIAL) rt_die(2);
      rt_vec_free(&args);
      rt_status = 2;
      // Still a safe point: a trapped signal may be why the open failed.
      if (rt_hook_trap_pending) rt_hook_trap_pending();
      return 2;
    }
    rt_line = cmd->line;
  }

  // Then the assignments, each expanded after the one before took effect
  // (A=1 B=$A). They stay without a command and before a special builtin
  // (exec passes them on); otherwise they are exported for this command
  // only, also while PATH is searched.
  const RtAssign *assigns = reinterpret_cast<const RtAssign *>(cmd->assigns);
  const size_t ntemps = cmd->nassigns + lead;
  RtTempAssign temps_small[4];
  RtTempAssign *temps = ntemps <= 4
                            ? temps_small
                            : static_cast<RtTempAssign *>(rt_alloc(ntemps * sizeof(RtTempAssign)));
  const bool lasting = kind == CMD_NONE || kind == CMD_SPECIAL;
  int32_t flags = lasting ? 0 : RT_VAR_EXPORT;
  if (kind == CMD_SPECIAL && rt_strcmp(argv[0], "exec") == 0) flags = RT_VAR_EXPORT;
  const size_t mark = rt_scope_mark();
  bool named = false;  // names made from an eval's holes, freed after
  for (size_t i = 0; i < ntemps; ++i) {
    if (i >= cmd->nassigns) {
      const char *field = args.items[i - cmd->nassigns];
      const size_t n = assignment_field(field);
      temps[i].name = rt_strndup(field, n);
      temps[i].value = rt_strdup(field + n + 1);
    } else {
      temps[i].name = rt_var_name(assigns[i].var);
      if (assigns[i].flags & RT_PF_NAMED) {
        temps[i].name = rt_hole_name(temps[i].name);
        named = true;
      }
      temps[i].value =
          rt_expand_word(reinterpret_cast<const RtWord *>(assigns[i].value), RT_EXPAND_ASSIGN);
    }
    rt_line = cmd->line;
    if (!lasting) rt_scope_save(temps[i].name);
    if (rt_var_set(temps[i].name, temps[i].value, flags)) rt_die(2);
  }
  rt_line = cmd->line;
  if (rt_opts.xtrace) rt_trace(temps, ntemps, argv, static_cast<size_t>(argc));
  rt_trace_fd = 0;  // the command's own commands trace where its fd 2 is

  int32_t status = 0;
  switch (kind) {
    case CMD_NONE:
      // Only assignments: the last substitution's status (x=$(false)).
      status = rt_cmdsub_status;
      break;
    case CMD_SPECIAL:
    case CMD_REGULAR:
      status = run_builtin(bi, argc, argv);
      if (rt_out_checked(false) && redirected <= 0 && !rt_out_check()) {
        rt_error("%s: %s: I/O error", argv[0], argv[0]);
        status = 1;
      } else if (rt_out_eager) {
        rt_flush();
      }
      break;
    case CMD_FUNCTION:
      status = call_function(code, argc, argv);
      break;
    case CMD_EXTERNAL:
      // With a trap set the child must live on to run its action.
      if (tail && rt_hook_trap_active && rt_hook_trap_active()) tail = false;
      status = tail ? exec_in_place(argv) : rt_run_external(argv);
      break;
  }
  if (redirected > 0 && rt_hook_redir_pop(builtin ? argv[0] : nullptr)) status = 1;
  if (!lasting) rt_scope_restore(mark);
  for (size_t i = 0; i < ntemps; ++i) {
    rt_free(const_cast<char *>(temps[i].value));
    if (i >= cmd->nassigns || (named && (assigns[i].flags & RT_PF_NAMED)))
      rt_free(const_cast<char *>(temps[i].name));
  }
  if (temps != temps_small) rt_free(temps);
  rt_vec_free(&args);
  rt_status = status;
  // A safe point: actions of signals caught meanwhile run now ($? kept).
  if (rt_hook_trap_pending) rt_hook_trap_pending();
  return status;
}

int32_t rt_errexit(int32_t status) {
  if (status != 0 && rt_opts.errexit && rt_errexit_suppressed == 0) rt_exit(status);
  return status;
}

void rt_errexit_suppress(int32_t delta) { rt_errexit_suppressed += delta; }
