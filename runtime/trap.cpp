// Traps: signal dispositions, pending signals, and the EXIT action.
//
// A caught signal's handler only marks the signal and points
// rt_hook_trap_pending at run_pending; the actions run at the next safe
// point (the end of a simple command, a loop's head in generated code, the
// wait builtin), in signal-number order, as dash runs them. An action is
// code the compiler made from its text: the program's table maps each text
// the script can name to its code.
#include "rt.h"
#include "sys.h"

// Returns from a handler (trap.cpp's two instructions below).
extern "C" void rt_trap_sigreturn(void);

void (*volatile rt_hook_trap_pending)(void);
void (*rt_hook_exit_trap)(int32_t status);
int32_t (*rt_hook_exit_status)(void);
int32_t (*rt_hook_trap_active)(void);

namespace {

constexpr int kNsig = 65;  // 0 is EXIT; 1..64 the kernel's signals

enum SigMode : uint8_t {
  MODE_UNKNOWN,  // not looked at yet (or a child may have changed it)
  MODE_DEFAULT,
  MODE_CAUGHT,
  MODE_IGNORED,
  MODE_HARD_IGNORED,  // ignored when the program started: traps do not change it
};

constexpr uint64_t kSigIgn = 1;
constexpr uint64_t kSaRestorer = 0x04000000;

// A handler with the program's own sigreturn (the kernel needs one).
RtSigaction handler_action(void (*fn)(int)) {
  RtSigaction act = {0, 0, 0, 0};
  act.handler = reinterpret_cast<uint64_t>(fn);
  act.flags = kSaRestorer;
  act.restorer = reinterpret_cast<uint64_t>(&rt_trap_sigreturn);
  act.mask = ~uint64_t{0};
  return act;
}

const RtTrapTable *table;
// The action text as set (null: none; "": ignored) and its table entry.
char *trap_text[kNsig];
const RtTrapAction *trap_entry[kNsig];
// The values of a computed action's holes (trap_entry's nholes of them).
char **trap_values[kNsig];

void free_values(const RtTrapAction *a, char **values) {
  if (!values) return;
  for (uint32_t i = 0; i < a->nholes; ++i) rt_free(values[i]);
  rt_free(values);
}
uint8_t sig_mode[kNsig];
volatile uint8_t sig_got[kNsig];
// The process whose EXIT trap it is: a child that did not come through
// rt_fork (the exec of an external command failing) must not run it.
int64_t exit_trap_pid;
// Actions running now, and $? from before the outermost one (what `exit`
// without a number uses inside an action).
int32_t action_depth;
int32_t saved_status;
// The EXIT action has started: it runs once, whatever it sets.
bool exiting;
// Traps with an action (EXIT's too) in this process.
int32_t active_traps;

const char *const kNames[] = {
    "EXIT", "HUP",  "INT",  "QUIT", "ILL",    "TRAP",  "ABRT",  "BUS",  "FPE",  "KILL", "USR1",
    "SEGV", "USR2", "PIPE", "ALRM", "TERM",   nullptr, "CHLD",  "CONT", "STOP", "TSTP", "TTIN",
    "TTOU", "URG",  "XCPU", "XFSZ", "VTALRM", "PROF",  "WINCH", "IO",   "PWR",  "SYS",
};
constexpr int kRtMin = 34;

// dash's name for a signal: the table, RTMIN+n / RTMAX-n, else the number.
void signal_name(int sig, char *out) {
  const char *base = nullptr;
  int n = 0;
  char sign = 0;
  if (sig < static_cast<int>(sizeof kNames / sizeof kNames[0]) && kNames[sig]) {
    base = kNames[sig];
  } else if (sig >= kRtMin && sig < kRtMin + 16) {
    base = "RTMIN";
    n = sig - kRtMin;
    sign = '+';
  } else if (sig >= kRtMin + 16 && sig < kNsig) {
    base = "RTMAX";
    n = kNsig - 1 - sig;
    sign = '-';
  }
  size_t len = 0;
  if (base) {
    len = rt_strlen(base);
    rt_memcpy(out, base, len);
  }
  if (!base || n) {
    if (sign) out[len++] = sign;
    len += rt_format_int(base ? n : sig, out + len);
  }
  out[len] = 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

// A number (digits only) below kNsig; -1 otherwise.
int decode_number(const char *s) {
  if (!*s) return -1;
  int v = 0;
  for (const char *p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    if (v < kNsig) v = v * 10 + (*p - '0');
  }
  return v < kNsig ? v : -1;
}

int decode_signal(const char *s) {
  int n = decode_number(s);
  if (n >= 0) return n;
  char name[16];
  for (int sig = 0; sig < kNsig; ++sig) {
    signal_name(sig, name);
    if (same_name(s, name)) return sig;
  }
  return -1;
}

void run_pending(void);

// The handler: async-signal-safe, it only records.
void on_signal(int sig) {
  if (sig > 0 && sig < kNsig) sig_got[sig] = 1;
  rt_hook_trap_pending = run_pending;
}

constexpr int kSigUnblock = 1;

// Signals whose default ends the program and that come from outside (not
// faults): while they have no trap, a handler writes the buffered output
// first (dash has written it already), then the signal ends the program as
// it would have. SIGPIPE is left alone: its output has nowhere to go.
constexpr int kFlushList[] = {1 /* HUP */,
                              2 /* INT */,
                              3 /* QUIT */,
                              10 /* USR1 */,
                              12 /* USR2 */,
                              14 /* ALRM */,
                              15 /* TERM */,
                              24 /* XCPU */,
                              25 /* XFSZ */,
                              26 /* VTALRM */,
                              27 /* PROF */,
                              29 /* IO */,
                              30 /* PWR */};
constexpr uint64_t flush_mask() {
  uint64_t m = 0;
  for (int sig : kFlushList) m |= uint64_t{1} << (sig - 1);
  return m;
}
constexpr uint64_t kFlushSignals = flush_mask();
bool flush_on_signals;

bool flushes(int sig) { return flush_on_signals && sig < 64 && ((kFlushSignals >> (sig - 1)) & 1); }

// Foreground waits under way, and whether a SIGINT came during one.
int32_t fg_waits;
bool int_deferred;

void on_fatal_signal(int sig) {
  if (sig == RT_SIGINT && fg_waits > 0) {
    int_deferred = true;
    return;
  }
  rt_flush();
  RtSigaction dfl = {0, 0, 0, 0};
  sys_rt_sigaction(sig, &dfl, nullptr);
  uint64_t set = uint64_t{1} << (sig - 1);
  sys_rt_sigprocmask(kSigUnblock, &set, nullptr);
  sys_kill(sys_getpid(), sig);
}

}  // namespace

// Returns from a handler: the kernel wants the address of sigreturn.
#if defined(__aarch64__)
asm(".pushsection .text.rt_trap_sigreturn,\"ax\",%progbits\n"
    ".globl rt_trap_sigreturn\n"
    ".type rt_trap_sigreturn,%function\n"
    "rt_trap_sigreturn:\n"
    "  mov x8, #139\n"  // rt_sigreturn
    "  svc #0\n"
    ".popsection\n");
#else
asm(".pushsection .text.rt_trap_sigreturn,\"ax\",@progbits\n"
    ".globl rt_trap_sigreturn\n"
    ".type rt_trap_sigreturn,@function\n"
    "rt_trap_sigreturn:\n"
    "  mov $15, %eax\n"  // rt_sigreturn
    "  syscall\n"
    ".popsection\n");
#endif

namespace {

void set_disposition_now(int sig);

// The signal's disposition as its trap says, as dash's setsignal does it.
void set_disposition(int sig) {
  set_disposition_now(sig);
  if (sig == RT_SIGPIPE)
    rt_out_strict = sig_mode[sig] == MODE_IGNORED || sig_mode[sig] == MODE_HARD_IGNORED;
}

void set_disposition_now(int sig) {
  SigMode want = !trap_text[sig] ? MODE_DEFAULT : *trap_text[sig] ? MODE_CAUGHT : MODE_IGNORED;
  if (sig == RT_SIGCHLD) {
    // The program resets an inherited SIGCHLD when it first needs its
    // process facts: that comes first, so that it cannot undo this trap.
    // dash never ignores SIGCHLD (its children's statuses would be lost):
    // '' only records the trap.
    rt_process_facts();
    if (want == MODE_IGNORED) want = MODE_DEFAULT;
  }
  if (sig_mode[sig] == MODE_UNKNOWN) {
    RtSigaction old = {0, 0, 0, 0};
    sys_rt_sigaction(sig, nullptr, &old);
    sig_mode[sig] = old.handler == kSigIgn ? MODE_HARD_IGNORED : MODE_UNKNOWN;
  }
  if (sig_mode[sig] == MODE_HARD_IGNORED || sig_mode[sig] == want) return;
  RtSigaction act = {0, 0, 0, 0};
  switch (want) {
    case MODE_CAUGHT:
      // No SA_RESTART: a trapped signal interrupts the wait builtin.
      act = handler_action(on_signal);
      break;
    case MODE_IGNORED:
      act.handler = kSigIgn;
      break;
    case MODE_DEFAULT:
      if (flushes(sig)) act = handler_action(on_fatal_signal);
      break;
    case MODE_UNKNOWN:
    case MODE_HARD_IGNORED:
      break;
  }
  sys_rt_sigaction(sig, &act, nullptr);  // KILL and STOP refuse: dash says nothing either
  sig_mode[sig] = want;
}

// Runs one action with $? as it is; `exit` inside it without a number
// uses the status from before the outermost action.
void run_action(const RtTrapAction *a, char *const *values) {
  if (!a) return;
  if (action_depth++ == 0) saved_status = rt_status;
  // An action runs under set -e even where the command it interrupted is
  // exempt (a condition), as in dash.
  const int32_t suppressed = rt_errexit_suppressed;
  rt_errexit_suppressed = 0;
  // Its holes' values for its code (a copy: the action may set the trap
  // again), and messages that do not name an eval it interrupted.
  char **copy = static_cast<char **>(rt_alloc((a->nholes ? a->nholes : 1) * sizeof(char *)));
  for (uint32_t i = 0; i < a->nholes; ++i) copy[i] = rt_strdup(values[i]);
  rt_holes_push(copy, nullptr, a->nholes, nullptr);
  if (a->code) reinterpret_cast<int32_t (*)(void)>(a->code)();
  rt_holes_pop();
  rt_errexit_suppressed = suppressed;
  --action_depth;
  if (a->error) {
    // dash parses an action when it runs, a line at a time: the lines
    // before a syntax error have run, then the error ends the script.
    rt_line = a->error_line;
    rt_error("%s", reinterpret_cast<const char *>(a->error));
    rt_die(2);
  }
}

void run_pending(void) {
  // A substitution run inside the program is capturing its output: the
  // actions wait for its end (dash runs them in the shell, not in the
  // substitution's child).
  if (rt_out_capture) return;
  rt_hook_trap_pending = nullptr;
  for (int sig = 1; sig < kNsig; ++sig) {
    if (!sig_got[sig]) continue;
    sig_got[sig] = 0;
    if (!trap_text[sig] || !*trap_text[sig]) continue;
    int32_t status = rt_status;
    run_action(trap_entry[sig], trap_values[sig]);
    rt_status = status;
  }
}

void exit_trap(int32_t status) {
  if (exiting || !trap_text[0] || sys_getpid() != exit_trap_pid) return;
  exiting = true;
  // Once: an `exit` inside the action ends the program at once.
  const RtTrapAction *a = trap_entry[0];
  char **values = trap_values[0];
  rt_free(trap_text[0]);
  trap_text[0] = nullptr;
  trap_entry[0] = nullptr;
  trap_values[0] = nullptr;
  --active_traps;
  rt_status = status;
  rt_redir_unwind();
  // Ending inside a function: the action sees the script's positional
  // parameters (the function's locals stay), as in dash.
  if (rt_script_pos_items) {
    char **items = rt_script_pos_items;
    int32_t count = rt_script_pos_count;
    rt_script_pos_items = nullptr;
    rt_pos_swap(&items, &count);
  }
  run_action(a, values);
  free_values(a, values);
}

int32_t exit_status(void) { return action_depth ? saved_status : rt_status; }

const char *str_ptr(const RtStr &s) {
  return reinterpret_cast<const char *>(static_cast<uintptr_t>(s.ptr));
}

// Matches text[at..] against the pieces and holes from hole `i` on, the
// values found so far in values[0..i); `steps` bounds the search.
bool match_holes(const RtTrapAction *a, const char *text, size_t n, size_t at, uint32_t i,
                 char **values, uint32_t *steps) {
  const RtStr *pieces = reinterpret_cast<const RtStr *>(static_cast<uintptr_t>(a->pieces));
  const RtTrapHole *holes = reinterpret_cast<const RtTrapHole *>(static_cast<uintptr_t>(a->holes));
  if (i == a->nholes) return at == n;
  const RtStr &next = pieces[i + 1];
  // The last piece ends the text; any other may follow the value anywhere.
  size_t end = i + 1 == a->nholes ? n - next.len : at;
  size_t last = i + 1 == a->nholes ? end : n - next.len;
  if (next.len > n || end < at) return false;
  for (; end <= last; ++end) {
    if (++*steps > 100000) return false;
    if (rt_memcmp(text + end, str_ptr(next), next.len) != 0) continue;
    values[i] = rt_strndup(text + at, end - at);
    if (rt_hole_fits(values[i], holes[i].cls, holes[i].flags) &&
        match_holes(a, text, n, end + next.len, i + 1, values, steps))
      return true;
    rt_free(values[i]);
    values[i] = nullptr;
  }
  return false;
}

// The action compiled for the text, and the values of its holes (new) if
// it has any. Any way of cutting the text into values that fit gives the
// same commands, so the first one found is as good as any.
const RtTrapAction *find_action(const char *text, char ***values) {
  *values = nullptr;
  if (!table) return nullptr;
  size_t n = rt_strlen(text);
  const RtTrapAction *actions = reinterpret_cast<const RtTrapAction *>(table->actions);
  for (uint64_t i = 0; i < table->count; ++i) {
    const RtTrapAction *a = &actions[i];
    if (!a->nholes && a->text.len == n && rt_memcmp(str_ptr(a->text), text, n) == 0) return a;
  }
  for (uint64_t i = 0; i < table->count; ++i) {
    const RtTrapAction *a = &actions[i];
    if (!a->nholes) continue;
    const RtStr &first = reinterpret_cast<const RtStr *>(static_cast<uintptr_t>(a->pieces))[0];
    if (first.len > n || rt_memcmp(text, str_ptr(first), first.len) != 0) continue;
    char **v = static_cast<char **>(rt_alloc(a->nholes * sizeof(char *)));
    uint32_t steps = 0;
    if (match_holes(a, text, n, first.len, 0, v, &steps)) {
      *values = v;
      return a;
    }
    rt_free(v);
  }
  return nullptr;
}

void print_traps() {
  RtBuf b = {};
  char name[16];
  for (int sig = 0; sig < kNsig; ++sig) {
    if (!trap_text[sig]) continue;
    rt_buf_adds(&b, "trap -- ");
    rt_buf_add_quoted(&b, trap_text[sig]);
    rt_buf_addc(&b, ' ');
    signal_name(sig, name);
    rt_buf_adds(&b, name);
    rt_buf_addc(&b, '\n');
  }
  if (b.len) rt_write(1, b.data, b.len);
  rt_buf_free(&b);
}

void set_trap(int sig, const char *action, const RtTrapAction *entry, char *const *values) {
  if (trap_text[sig] && *trap_text[sig]) --active_traps;
  if (action && *action) ++active_traps;
  rt_free(trap_text[sig]);
  if (trap_entry[sig]) free_values(trap_entry[sig], trap_values[sig]);
  trap_values[sig] = nullptr;
  trap_text[sig] = action ? rt_strdup(action) : nullptr;
  trap_entry[sig] = action ? entry : nullptr;
  if (action && entry && entry->nholes) {
    trap_values[sig] = static_cast<char **>(rt_alloc(entry->nholes * sizeof(char *)));
    for (uint32_t i = 0; i < entry->nholes; ++i) trap_values[sig][i] = rt_strdup(values[i]);
  }
  if (sig == 0) {
    exit_trap_pid = sys_getpid();
    rt_hook_exit_trap = exit_trap;
  } else {
    set_disposition(sig);
  }
  rt_hook_exit_status = exit_status;
  rt_hook_trap_active = rt_trap_active;
}

}  // namespace

void rt_trap_actions(const RtTrapTable *t) { table = t; }

int32_t rt_trap_active(void) { return active_traps; }

void rt_trap_run(void) {
  if (rt_hook_trap_pending) run_pending();
}

int32_t rt_trap_pending_signal(void) {
  for (int sig = 1; sig < kNsig; ++sig)
    if (sig_got[sig] && trap_text[sig] && *trap_text[sig]) return sig;
  return 0;
}

void rt_trap_fg_wait_begin(void) { ++fg_waits; }

void rt_trap_fg_wait_end(void) {
  if (--fg_waits > 0 || !int_deferred) return;
  int_deferred = false;
  on_fatal_signal(RT_SIGINT);
}

void rt_trap_fork_child(void) {
  fg_waits = 0;
  int_deferred = false;
  rt_hook_trap_pending = nullptr;
  exiting = false;
  action_depth = 0;
  active_traps = 0;
  for (int sig = 0; sig < kNsig; ++sig) {
    sig_got[sig] = 0;
    // Looked at again by the next trap: the child's own code may ignore
    // signals (a background job's SIGINT), which then cannot be trapped.
    if (sig_mode[sig] != MODE_IGNORED && sig_mode[sig] != MODE_HARD_IGNORED)
      sig_mode[sig] = MODE_UNKNOWN;
    // Ignored signals stay ignored; caught ones go back to their default.
    if (!trap_text[sig] || !*trap_text[sig]) continue;
    rt_free(trap_text[sig]);
    free_values(trap_entry[sig], trap_values[sig]);
    trap_text[sig] = nullptr;
    trap_entry[sig] = nullptr;
    trap_values[sig] = nullptr;
    if (sig == 0) continue;
    RtSigaction dfl = flushes(sig) ? handler_action(on_fatal_signal) : RtSigaction{0, 0, 0, 0};
    sys_rt_sigaction(sig, &dfl, nullptr);
  }
}

void rt_trap_init(void) {
  flush_on_signals = true;
  RtSigaction pipe = {0, 0, 0, 0};
  sys_rt_sigaction(RT_SIGPIPE, nullptr, &pipe);
  rt_out_strict = pipe.handler == kSigIgn;
  for (int sig = 1; sig < 32; ++sig) {
    if (!flushes(sig)) continue;
    RtSigaction act = handler_action(on_fatal_signal), old = {0, 0, 0, 0};
    sys_rt_sigaction(sig, &act, &old);
    // Ignored by the program's parent: it stays so.
    if (old.handler == kSigIgn) sys_rt_sigaction(sig, &old, nullptr);
  }
}

int32_t rt_builtin_trap(int32_t argc, char **argv) {
  int32_t i = 1;
  if (i < argc && argv[i][0] == '-' && argv[i][1]) {
    if (argv[i][1] == '-' && !argv[i][2]) {
      ++i;
    } else {
      rt_error("trap: Illegal option -%c", argv[i][1]);
      if (!rt_special_errors_soft) rt_die(2);
      return 2;
    }
  }
  char **ap = argv + i;
  if (!*ap) {
    print_traps();
    return 0;
  }
  // One operand, or a number first: the signals go back to their default.
  const char *action = nullptr;
  if (ap[1] && decode_number(*ap) < 0) action = *ap++;
  if (action && action[0] == '-' && !action[1]) action = nullptr;
  const RtTrapAction *entry = nullptr;
  char **values = nullptr;
  if (action && *action) {
    entry = find_action(action, &values);
    if (!entry) {
      // A computed action's value that does not fit its holes, or a
      // command name computed at run time.
      rt_error("trap: %s: action not known when the script was compiled", action);
      if (!rt_special_errors_soft) rt_die(2);
      return 2;
    }
  }
  for (; *ap; ++ap) {
    int sig = decode_signal(*ap);
    if (sig < 0) {
      RtBuf b = {};
      rt_buf_adds(&b, "trap: ");
      rt_buf_adds(&b, *ap);
      rt_buf_adds(&b, ": bad trap\n");
      rt_flush();
      rt_write(2, b.data, b.len);
      rt_buf_free(&b);
      if (entry) free_values(entry, values);
      return 1;
    }
    set_trap(sig, action, entry, values);
  }
  if (entry) free_values(entry, values);
  return 0;
}

// For kill (proc.cpp), which reads and lists signals with the same names.
void rt_signal_short_name(int32_t sig, char *out) { signal_name(sig, out); }

int32_t rt_kill_signal(const char *s) {
  int n = decode_number(s);
  if (n >= 0) return n;
  char name[16];
  // From 1: kill knows no EXIT.
  for (int sig = 1; sig < kNsig; ++sig) {
    signal_name(sig, name);
    if (same_name(s, name)) return sig;
  }
  return -1;
}
