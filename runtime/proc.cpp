// Child processes of the program: the fork every subshell, pipeline
// element, command substitution and background job starts with; pipelines;
// background jobs, their table and the `wait` builtin.
//
// Without job control, as dash runs a script: background jobs ignore
// SIGINT and SIGQUIT and read /dev/null unless redirected. A job stays in
// the table after it ends, for `wait PID` and `wait %N`, until it has been
// waited for and a new job needs its number (dash's reuse of job slots).
#include "rt.h"
#include "sys.h"

bool rt_in_child;
int32_t (*rt_hook_wait_external)(int64_t pid);

namespace {

struct Job {
  bool used;
  bool waited;
  int32_t nprocs;
  int32_t running;  // processes not reaped yet
  uint64_t serial;  // order of creation: the most recent is the current job
  int64_t *pids;
  int32_t *raw;  // wait4 statuses, valid once reaped
};

Job *jobs;
size_t njobs, jobs_cap;
size_t first_free;  // no slot below this one can be reused
uint64_t job_serial;

// Background processes not reaped yet, as (job, process) pairs.
struct Running {
  uint32_t job;
  uint32_t proc;
};
Running *running;
size_t nrunning, running_cap;

// A wait4 status as $?, without dash's message for a signal.
int32_t quiet_status(int32_t raw) {
  if (rt_wifexited(raw)) return rt_wexitstatus(raw);
  if (rt_wifsignaled(raw)) return 128 + rt_wtermsig(raw);
  return 128 + ((raw >> 8) & 0x7f);
}

int32_t job_status(const Job *j) { return quiet_status(j->raw[j->nprocs - 1]); }

void note_reaped(size_t r, int32_t raw) {
  Job *j = &jobs[running[r].job];
  j->raw[running[r].proc] = raw;
  j->running--;
  running[r] = running[--nrunning];
  if (nrunning == 0) rt_out_eager = false;
}

// Blocks until the child ends; its wait4 status, or -1 when it is not ours.
int32_t wait_pid(int64_t pid) {
  int raw = 0;
  for (;;) {
    long r = sys_wait4(pid, &raw, 0);
    if (r == pid) return raw;
    // A signal interrupted the wait: wait again.
    if (r != -RT_EINTR) return -1;
  }
}

// Waits for one background process (index in `running`).
void wait_running(size_t r, bool report) {
  Job *j = &jobs[running[r].job];
  int32_t raw = wait_pid(j->pids[running[r].proc]);
  if (raw < 0) raw = 127 << 8;
  if (report) rt_wait_status(raw);
  note_reaped(r, raw);
}

#if defined(__aarch64__)
constexpr long kSysWaitid = 95;
#else
constexpr long kSysWaitid = 247;
#endif
constexpr long kWexited = 4, kWnowait = 0x01000000;
constexpr int kWaitNoHang = 1;

// The next child that has ended (without reaping it), blocking until one
// has; 0 when there is none.
int64_t next_ended(void) {
  for (;;) {
    int32_t info[32] = {};  // siginfo: the process id at byte 16
    long r = rt_syscall6(kSysWaitid, 0 /* P_ALL */, 0, reinterpret_cast<long>(info),
                         kWexited | kWnowait, 0, 0);
    if (r == 0) return info[4];
    if (r != -RT_EINTR) return 0;
  }
}

size_t find_running(int64_t pid) {
  size_t r = 0;
  while (r < nrunning && jobs[running[r].job].pids[running[r].proc] != pid) ++r;
  return r;
}

// Waits for foreground children, all of them, as dash does: whichever child
// ends first is reaped first, so the messages for signals come in that
// order, and a background process that ends meanwhile is reaped without a
// word (a later `wait` for it says nothing). Statuses into raws (-1: not
// a child of ours); the messages are written here when there are several.
void wait_foreground_in(const int64_t *pids, int32_t *raws, int32_t n);

void wait_foreground(const int64_t *pids, int32_t *raws, int32_t n) {
  rt_trap_fg_wait_begin();
  wait_foreground_in(pids, raws, n);
  rt_trap_fg_wait_end();
}

void wait_foreground_in(const int64_t *pids, int32_t *raws, int32_t n) {
  if (n == 1 && nrunning == 0) {
    raws[0] = wait_pid(pids[0]);
    return;
  }
  for (int32_t i = 0; i < n; ++i) raws[i] = -2;
  for (int32_t left = n; left > 0;) {
    int64_t who = next_ended();
    int32_t i = 0;
    while (i < n && !(pids[i] == who && raws[i] == -2)) ++i;
    if (i < n) {
      raws[i] = wait_pid(who);
      if (raws[i] >= 0 && n > 1) rt_wait_status(raws[i]);
      --left;
      continue;
    }
    size_t r = who ? find_running(who) : nrunning;
    if (r < nrunning) {
      wait_running(r, false);
      continue;
    }
    // A child someone else waits for: the rest in order.
    for (i = 0; i < n; ++i) {
      if (raws[i] != -2) continue;
      raws[i] = wait_pid(pids[i]);
      if (raws[i] >= 0 && n > 1) rt_wait_status(raws[i]);
    }
    return;
  }
}

// One foreground child: its status as $?, with dash's message for a signal.
int32_t wait_one(int64_t pid) {
  int32_t raw;
  wait_foreground(&pid, &raw, 1);
  return raw < 0 ? 127 : rt_wait_status(raw);
}

// The first slot a new job may take: unused, or a job that ended and was
// waited for.
size_t free_slot(void) {
  size_t slot = first_free;
  while (slot < njobs && jobs[slot].used && !(jobs[slot].running == 0 && jobs[slot].waited)) ++slot;
  return slot;
}

// A command in the foreground is a job too for dash, made in the first free
// slot and dropped when it ends: a waited-for job there loses its number.
void free_job(size_t slot) {
  Job *j = &jobs[slot];
  rt_free(j->pids);
  rt_free(j->raw);
  j->pids = nullptr;
  j->raw = nullptr;
  j->used = false;
  if (slot < first_free) first_free = slot;
}

void foreground_job(void) {
  size_t slot = free_slot();
  if (slot < njobs && jobs[slot].used) free_job(slot);
}

void add_job(const int64_t *pids, int32_t n) {
  size_t slot = free_slot();
  if (slot == njobs) {
    if (njobs == jobs_cap) {
      jobs_cap = jobs_cap ? jobs_cap * 2 : 8;
      jobs = static_cast<Job *>(rt_realloc(jobs, jobs_cap * sizeof(Job)));
    }
    jobs[njobs++].used = false;
  }
  first_free = slot + 1;
  if (jobs[slot].used) free_job(slot);
  Job *j = &jobs[slot];
  j->used = true;
  j->waited = false;
  j->nprocs = n;
  j->running = n;
  j->serial = ++job_serial;
  j->pids = static_cast<int64_t *>(rt_alloc(sizeof(int64_t) * static_cast<size_t>(n)));
  j->raw = static_cast<int32_t *>(rt_alloc(sizeof(int32_t) * static_cast<size_t>(n)));
  for (int32_t i = 0; i < n; ++i) {
    j->pids[i] = pids[i];
    if (nrunning == running_cap) {
      running_cap = running_cap ? running_cap * 2 : 8;
      running = static_cast<Running *>(rt_realloc(running, running_cap * sizeof(Running)));
    }
    running[nrunning++] = {static_cast<uint32_t>(slot), static_cast<uint32_t>(i)};
  }
  rt_bg_pid = pids[n - 1];
  rt_out_eager = true;
}

// For the wait builtin: a job's processes reaped (messages for signals when
// `report`); its status, or -1 with *sig when a trapped signal came first
// (dash's wait then gives 128+n and the trap runs).
int32_t finish_job(size_t index, bool report, int32_t *sig) {
  for (size_t r = 0; r < nrunning;) {
    if (running[r].job != index) {
      ++r;
      continue;
    }
    int raw = 0;
    for (;;) {
      long pid = jobs[index].pids[running[r].proc];
      if ((*sig = rt_trap_pending_signal()) != 0) {
        // As dash: a process that has ended is reaped first; otherwise the
        // signal ends the wait.
        if (sys_wait4(pid, &raw, kWaitNoHang) > 0) break;
        return -1;
      }
      long got = sys_wait4(pid, &raw, 0);
      if (got > 0) break;
      if (got != -RT_EINTR) {
        raw = 127 << 8;
        break;
      }
    }
    if (report) rt_wait_status(raw);
    note_reaped(r, raw);  // the last entry moved into r
  }
  jobs[index].waited = true;
  if (index < first_free) first_free = index;
  return job_status(&jobs[index]);
}

int64_t fork_child(void);

__attribute__((noreturn)) void cannot_fork(void) {
  rt_error("Cannot fork");
  rt_die(2);
}

// The child's side of a background job, before its command's own
// redirections: no job control, so keyboard signals are not for it.
void background_child(bool first) {
  RtSigaction ign = {1, 0, 0, 0};
  sys_rt_sigaction(RT_SIGINT, &ign, nullptr);
  sys_rt_sigaction(RT_SIGQUIT, &ign, nullptr);
  if (first) {
    sys_close(0);
    long fd = sys_open("/dev/null", RT_O_RDONLY, 0);
    if (fd < 0) {
      rt_error("Can't open /dev/null");
      rt_die(2);
    }
    if (fd != 0) {
      sys_dup3(static_cast<int>(fd), 0, 0);
      sys_close(static_cast<int>(fd));
    }
  }
}

__attribute__((noreturn)) void run_block(uint64_t code) {
  rt_exit(reinterpret_cast<int32_t (*)(void)>(code)());
}

}  // namespace

int64_t rt_fork(void) {
  // Buffered output belongs to the parent: written once, before the copy.
  rt_flush();
  foreground_job();
  return fork_child();
}

void rt_job_in_place(void) { foreground_job(); }

int64_t rt_fork_no_job(void) {
  rt_flush();
  return fork_child();
}

int32_t rt_wait_external(int64_t pid) {
  foreground_job();
  int32_t raw;
  wait_foreground(&pid, &raw, 1);
  return raw;
}

namespace {

int64_t fork_child(void) {
  rt_flush();
  rt_process_facts();  // the child's $$ and $PPID are the program's
  long pid = sys_fork();
  if (pid == 0) {
    rt_in_child = true;
    rt_hook_die = nullptr;  // an error in the child ends the child
    // The parent's jobs are not this process's children.
    njobs = nrunning = first_free = 0;
    job_serial = 0;
    rt_trap_fork_child();  // traps: caught signals back to default
    rt_redir_fork_child();
    rt_verbose_fork_child();
  }
  return pid;
}

}  // namespace

int32_t rt_subshell(uint64_t code) {
  int64_t pid = rt_fork();
  if (pid < 0) cannot_fork();
  if (pid == 0) {
    rt_redir_child_apply();
    run_block(code);
  }
  rt_redir_child_forget();
  return rt_set_status(wait_one(pid));
}

int32_t rt_background(uint64_t code) {
  int64_t pid = fork_child();
  if (pid < 0) cannot_fork();
  if (pid == 0) {
    background_child(true);
    // A job is no part of the condition it was started in: set -e applies
    // inside it again (not for a background pipeline), as in dash.
    rt_errexit_suppressed = 0;
    rt_redir_child_apply();
    run_block(code);
  }
  rt_redir_child_forget();
  add_job(&pid, 1);
  return rt_set_status(0);
}

int32_t rt_pipeline(const RtPipeline *p) {
  const uint64_t *codes = reinterpret_cast<const uint64_t *>(p->codes);
  const uint64_t *names = reinterpret_cast<const uint64_t *>(p->names);
  const uint64_t *execs = reinterpret_cast<const uint64_t *>(p->execs);
  const int32_t n = static_cast<int32_t>(p->count);
  int64_t *pids = static_cast<int64_t *>(rt_alloc(sizeof(int64_t) * static_cast<size_t>(n)));
  int prev = -1;  // read end of the pipe from the element before
  for (int32_t i = 0; i < n; ++i) {
    int fds[2] = {-1, -1};
    if (i + 1 < n && sys_pipe2(fds, 0) < 0) {
      rt_error("Pipe call failed");
      rt_die(2);
    }
    const char *name = reinterpret_cast<const char *>(names[i]);
    const RtDirectExec *direct = reinterpret_cast<const RtDirectExec *>(execs[i]);
    char *path = nullptr;  // the command the child execs at once
    if (name && !rt_find_builtin(name) && !rt_find_function(name)) {
      int32_t err;
      if (direct && !rt_opts.xtrace)
        path = rt_find_command(name, &err);
      else if (!rt_cached_command(name))
        rt_free(rt_find_command(name, &err));
    }
    // One job for the whole pipeline.
    if (i == 0 && !p->background) foreground_job();
    int64_t pid = fork_child();
    if (pid < 0) cannot_fork();
    if (pid == 0) {
      if (p->background) background_child(i == 0);
      if (fds[1] >= 0) sys_close(fds[0]);
      if (prev > 0) {
        sys_dup3(prev, 0, 0);
        sys_close(prev);
      }
      if (fds[1] > 1) {
        sys_dup3(fds[1], 1, 0);
        sys_close(fds[1]);
      }
      if (fds[1] >= 0) {
        rt_out_switch();  // a new descriptor 1: not a terminal, not broken
        rt_out_failing = false;
      }
      if (path) {
        rt_line = direct->line;
        rt_exec_or_die(path, reinterpret_cast<char **>(direct->argv), "", !rt_strchr(name, '/'));
      }
      run_block(codes[i]);
    }
    rt_free(path);
    pids[i] = pid;
    // The parent keeps no end of a pipe it handed on.
    if (prev >= 0) sys_close(prev);
    prev = fds[0];
    if (fds[1] >= 0) sys_close(fds[1]);
  }
  int32_t status = 0;
  if (p->background) {
    add_job(pids, n);
  } else {
    // The last element's status is the pipeline's.
    int32_t *raws = static_cast<int32_t *>(rt_alloc(sizeof(int32_t) * static_cast<size_t>(n)));
    wait_foreground(pids, raws, n);
    status = raws[n - 1] < 0 ? 127
             : n > 1         ? quiet_status(raws[n - 1])
                             : rt_wait_status(raws[n - 1]);
    rt_free(raws);
  }
  rt_free(pids);
  return rt_set_status(status);
}

// ---- wait -------------------------------------------------------------------------

namespace {

// dash reads wait's operands as numbers: blanks around, an optional sign.
bool parse_pid(const char *s, int64_t *out) {
  const char *p = s;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > (uint64_t{1} << 62)) return false;
  }
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p) return false;
  *out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// The current and previous jobs (njobs when there is none): the two most
// recent ones in the table.
void current_jobs(size_t *best, size_t *second) {
  *best = *second = njobs;
  for (size_t i = 0; i < njobs; ++i) {
    if (!jobs[i].used) continue;
    if (*best == njobs || jobs[i].serial > jobs[*best].serial) {
      *second = *best;
      *best = i;
    } else if (*second == njobs || jobs[i].serial > jobs[*second].serial) {
      *second = i;
    }
  }
}

// The job an operand names as dash's getjob reads it (null: the current
// job): false after dash's message for builtin `who`. Without job control a
// job's command text is empty, so %TEXT names none and %? every job.
// `controlled`: fg and bg, for which no job will do.
bool find_job(const char *who, const char *name, bool controlled, size_t *out) {
  size_t best, second;
  current_jobs(&best, &second);
  const char *err = "No such job: %s";
  size_t found = njobs;
  const char *s = name ? name + 1 : nullptr;
  if (name && *name != '%') {
    // not a job
  } else if (!name || !*s || ((*s == '%' || *s == '+') && !s[1])) {
    err = "No current job";
    found = best;
  } else if (*s == '-' && !s[1]) {
    err = "No previous job";
    found = second;
  } else {
    const char *p = s;
    int64_t n = 0;
    while (*p >= '0' && *p <= '9' && n < 1000000000) n = n * 10 + (*p++ - '0');
    if (p != s && !*p) {
      if (n >= 1 && static_cast<size_t>(n) <= njobs && jobs[n - 1].used)
        found = static_cast<size_t>(n - 1);
    } else if (*s == '?' && !s[1]) {
      for (size_t i = 0; i < njobs; ++i) {
        if (!jobs[i].used) continue;
        if (found != njobs) {
          rt_error("%s: %s: ambiguous", who, name);
          return false;
        }
        found = i;
      }
    }
  }
  if (found == njobs) {
    RtBuf b = {};
    rt_buf_adds(&b, who);
    rt_buf_adds(&b, ": ");
    rt_buf_adds(&b, err);
    rt_error(b.data, name);
    rt_buf_free(&b);
    return false;
  }
  if (controlled) {
    rt_error("%s: job %s not created under job control", who, name);
    return false;
  }
  *out = found;
  return true;
}

}  // namespace

int32_t rt_builtin_wait(int32_t argc, char **argv) {
  int32_t first = 1;
  if (first < argc && argv[first][0] == '-' && argv[first][1]) {
    if (argv[first][1] == '-' && !argv[first][2]) {
      ++first;
    } else {
      rt_error("wait: Illegal option -%c", argv[first][1]);
      return 2;
    }
  }
  int32_t sig = 0;
  if (first == argc) {
    // Every job, without messages.
    for (size_t i = 0; i < njobs; ++i)
      if (jobs[i].used && finish_job(i, false, &sig) < 0) return 128 + sig;
    first_free = 0;
    return 0;
  }
  int32_t status = 127;
  for (int32_t a = first; a < argc; ++a) {
    size_t index = njobs;
    if (argv[a][0] == '%') {
      if (!find_job("wait", argv[a], false, &index)) return 2;
    } else {
      int64_t pid;
      if (!parse_pid(argv[a], &pid)) {
        rt_error("wait: Illegal number: %s", argv[a]);
        return 2;
      }
      // The most recent job whose last process it is.
      for (size_t i = 0; i < njobs; ++i) {
        if (jobs[i].used && jobs[i].pids[jobs[i].nprocs - 1] == pid &&
            (index == njobs || jobs[i].serial > jobs[index].serial))
          index = i;
      }
      // Not a job: the status stays that of the operand before (127 first).
      if (index == njobs) continue;
    }
    status = finish_job(index, true, &sig);
    if (status < 0) return 128 + sig;
  }
  return status;
}

// ---- jobs, fg, bg, and kill with a job --------------------------------------------

namespace {

// Reaps, without blocking, every background process that has ended, as
// dash does before it lists jobs.
void reap_ended(void) {
  for (size_t r = 0; r < nrunning;) {
    int raw = 0;
    if (sys_wait4(jobs[running[r].job].pids[running[r].proc], &raw, kWaitNoHang) > 0)
      note_reaped(r, raw);  // the last entry moved into r
    else
      ++r;
  }
}

enum JobsMode { JOBS_PLAIN, JOBS_PIDS, JOBS_GROUPS };

void add_padding(RtBuf *b, size_t col) {
  for (size_t i = col < 33 ? 33 - col : 1; i > 0; --i) rt_buf_addc(b, ' ');
}

// One job as dash's showjob writes it: "[N] + STATE" padded to column 33
// and then the (empty) command text of each process, " | " between them;
// with -l a line per process with its id; with -p the first process's id.
// A job that has ended is forgotten once it was shown (not by -p).
void show_job(size_t index, JobsMode mode, RtBuf *out) {
  Job *j = &jobs[index];
  if (mode == JOBS_GROUPS) {
    rt_buf_add_int(out, j->pids[0]);
    rt_buf_addc(out, '\n');
    return;
  }
  size_t best, second;
  current_jobs(&best, &second);
  const size_t start = out->len;
  rt_buf_addc(out, '[');
  rt_buf_add_int(out, static_cast<int64_t>(index + 1));
  rt_buf_adds(out, "]   ");
  const size_t indent = out->len - start;
  if (index == best) out->data[out->len - 2] = '+';
  if (index == second) out->data[out->len - 2] = '-';
  if (mode == JOBS_PIDS) {
    rt_buf_add_int(out, j->pids[0]);
    rt_buf_addc(out, ' ');
  }
  if (j->running > 0) {
    rt_buf_adds(out, "Running");
  } else {
    int32_t raw = j->raw[j->nprocs - 1];
    if (rt_wifexited(raw)) {
      rt_buf_adds(out, "Done");
      if (rt_wexitstatus(raw)) {
        rt_buf_addc(out, '(');
        rt_buf_add_int(out, rt_wexitstatus(raw));
        rt_buf_addc(out, ')');
      }
    } else {
      int32_t sig = rt_wtermsig(raw);
      const char *name = rt_signal_name(sig);
      if (name) {
        rt_buf_adds(out, name);
      } else {
        rt_buf_adds(out, "Signal ");
        rt_buf_add_int(out, sig);
      }
      if (rt_wcoredump(raw)) rt_buf_adds(out, " (core dumped)");
    }
  }
  add_padding(out, out->len - start);
  if (mode == JOBS_PLAIN) {
    for (int32_t i = 1; i < j->nprocs; ++i) rt_buf_adds(out, " | ");
  } else {
    for (int32_t i = 1; i < j->nprocs; ++i) {
      rt_buf_adds(out, " |\n");
      const size_t line = out->len;
      for (size_t k = 0; k < indent; ++k) rt_buf_addc(out, ' ');
      rt_buf_add_int(out, j->pids[i]);
      rt_buf_addc(out, ' ');
      add_padding(out, out->len - line);
    }
  }
  rt_buf_addc(out, '\n');
  if (j->running == 0) free_job(index);
}

// dash writes a plain listing job by job, and -l and -p when the builtin
// is done (after its messages).
void show_flush(RtBuf *out, JobsMode mode) {
  if (mode != JOBS_PLAIN) return;
  rt_write(1, out->data, out->len);
  rt_flush();
  out->len = 0;
}

}  // namespace

int32_t rt_builtin_jobs(int32_t argc, char **argv) {
  JobsMode mode = JOBS_PLAIN;
  RtOptionScan scan = {1, nullptr};
  for (char c; (c = rt_next_option(argc, argv, &scan)) != 0;) {
    if (c == 'l') {
      mode = JOBS_PIDS;
    } else if (c == 'p') {
      mode = JOBS_GROUPS;
    } else {
      rt_error("jobs: Illegal option -%c", c);
      return 2;
    }
  }
  reap_ended();
  RtBuf out = {};
  int32_t status = 0;
  if (scan.index < argc) {
    for (int32_t a = scan.index; a < argc; ++a) {
      size_t index;
      if (!find_job("jobs", argv[a], false, &index)) {
        status = 2;
        break;
      }
      show_job(index, mode, &out);
      show_flush(&out, mode);
    }
  } else {
    // The most recent first; the current and previous jobs are those of
    // the table as it is when each line is made.
    for (uint64_t below = ~uint64_t{0};;) {
      size_t next = njobs;
      for (size_t i = 0; i < njobs; ++i)
        if (jobs[i].used && jobs[i].serial < below &&
            (next == njobs || jobs[i].serial > jobs[next].serial))
          next = i;
      if (next == njobs) break;
      below = jobs[next].serial;
      show_job(next, mode, &out);
      show_flush(&out, mode);
    }
  }
  if (out.len) rt_write(1, out.data, out.len);
  rt_buf_free(&out);
  return status;
}

// fg and bg: without job control no job can be resumed, so each fails with
// dash's message for the first operand (or the current job).
int32_t rt_builtin_fg(int32_t argc, char **argv) {
  RtOptionScan scan = {1, nullptr};
  if (char c = rt_next_option(argc, argv, &scan)) {
    rt_error("%s: Illegal option -%c", argv[0], c);
    return 2;
  }
  size_t index;
  find_job(argv[0], scan.index < argc ? argv[scan.index] : nullptr, true, &index);
  return 2;
}

namespace {

// dash reads kill's numbers (process ids, -l's status) as its number(): blanks
// around, a sign, digits, up to the largest int.
bool kill_number(const char *s, int64_t *out) {
  int64_t v;
  if (!parse_pid(s, &v) || v < 0 || v > 2147483647) return false;
  *out = v;
  return true;
}

int32_t kill_usage(void) {
  rt_error(
      "kill: Usage: kill [-s sigspec | -signum | -sigspec] [pid | job]... or\n"
      "kill -l [exitstatus]");
  return 2;
}

const char *kill_error_text(long e) {
  switch (-e) {
    case RT_EPERM:
      return "Operation not permitted";
    case RT_EINVAL:
      return "Invalid argument";
  }
  return "No such process";
}

struct KillArgs {
  int32_t signo;
  bool list;
  int32_t first;  // the first operand
};

// kill's options as dash reads them: false after its message (when
// `report`) for a usage error.
bool kill_options(int32_t argc, char **argv, KillArgs *k, bool report) {
  k->signo = -1;
  k->list = false;
  k->first = 1;
  if (argc <= 1) {
    if (report) kill_usage();
    return false;
  }
  if (argv[1][0] == '-') {
    k->signo = rt_kill_signal(argv[1] + 1);
    if (k->signo < 0) {
      RtOptionScan scan = {1, nullptr};
      for (char c; (c = rt_next_option(argc, argv, &scan)) != 0;) {
        if (c == 'l') {
          k->list = true;
        } else if (c == 's') {
          const char *arg = *scan.next          ? scan.next
                            : scan.index < argc ? argv[scan.index++]
                                                : nullptr;
          scan.next = nullptr;
          if (!arg) {
            if (report) rt_error("kill: No arg for -s option");
            return false;
          }
          k->signo = rt_kill_signal(arg);
          if (k->signo < 0) {
            if (report) rt_error("kill: invalid signal number or name: %s", arg);
            return false;
          }
        } else {
          if (report) rt_error("kill: Illegal option -%c", c);
          return false;
        }
      }
      k->first = scan.index;
    } else {
      k->first = 2;
    }
  }
  if (!k->list && k->signo < 0) k->signo = 15;
  if ((k->signo < 0 || k->first >= argc) != k->list) {
    if (report) kill_usage();
    return false;
  }
  return true;
}

}  // namespace

// dash's builtin kill: a %job operand signals the job's process group,
// -l lists the signals' names.
int32_t rt_builtin_kill(int32_t argc, char **argv) {
  KillArgs k;
  if (!kill_options(argc, argv, &k, true)) return 2;
  const int32_t signo = k.signo;
  const bool list = k.list;
  int32_t a = k.first;
  if (list) {
    RtBuf out = {};
    char name[16];
    if (a >= argc) {
      rt_buf_adds(&out, "0\n");
      for (int32_t sig = 1; sig < 65; ++sig) {
        rt_signal_short_name(sig, name);
        rt_buf_adds(&out, name);
        rt_buf_addc(&out, '\n');
      }
    } else {
      int64_t n;
      if (!kill_number(argv[a], &n)) {
        rt_error("kill: Illegal number: %s", argv[a]);
        return 2;
      }
      if (n > 128) n -= 128;
      if (n <= 0 || n >= 65) {
        rt_error("kill: invalid signal number or exit status: %s", argv[a]);
        return 2;
      }
      rt_signal_short_name(static_cast<int32_t>(n), name);
      rt_buf_adds(&out, name);
      rt_buf_addc(&out, '\n');
    }
    rt_write(1, out.data, out.len);
    rt_buf_free(&out);
    return 0;
  }
  int32_t status = 0;
  for (; a < argc; ++a) {
    int64_t pid;
    if (argv[a][0] == '%') {
      size_t index;
      if (!find_job("kill", argv[a], false, &index)) return 2;
      // Without job control the job has no process group of its own: as
      // with dash, this finds none.
      pid = -jobs[index].pids[0];
    } else {
      const bool group = argv[a][0] == '-';
      if (!kill_number(argv[a] + (group ? 1 : 0), &pid)) {
        rt_error("kill: Illegal number: %s", argv[a] + (group ? 1 : 0));
        return 2;
      }
      if (group) pid = -pid;
    }
    // What the script wrote comes first: the signal may end the program
    // (KILL, or a default action) before it could write it.
    rt_flush();
    long e = sys_kill(pid, signo);
    if (e < 0) {
      rt_error("kill: %s\n", kill_error_text(e));
      status = 1;
    }
  }
  return status;
}
