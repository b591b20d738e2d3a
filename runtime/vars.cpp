// Variables and parameters.
//
// Every variable is one RtVar cell, found by name through a hash table; the
// program's own names (RtProgram::var_names) also have a cell each, reached
// by number without hashing. A cell holds the text and, for arithmetic, a
// cached integer: rt_arith_set stores only the integer and the text is made
// when something reads it, so that counting loops never format numbers.
#include "rt.h"
#include "sys.h"

RtOptions rt_opts;
int32_t rt_status;
uint32_t rt_path_generation;
uint32_t rt_ifs_generation;

namespace {

enum : uint32_t {
  V_EXPORT = 1,
  V_READONLY = 2,
  V_SET = 4,       // has a value (text or integer)
  V_TEXT = 8,      // `text` is the value
  V_INT = 16,      // `ival` is the value (or its number when V_TEXT too)
  V_NOT_INT = 32,  // the text is known not to be a plain number
};

struct RtVar {
  char *name;
  char *text;  // owned when not null
  int64_t ival;
  uint32_t flags;
  uint32_t hash;
  RtVar *next;  // hash chain
  // Order of creation as dash counts it (0: not created, or unset again),
  // for the order of the environment children get.
  uint32_t seq;
  bool fixed;  // one of dash's own variables: keeps its place when unset
};

uint32_t seq_counter;

void touch(RtVar *v) {
  if (!v->seq) v->seq = ++seq_counter;
}

RtVar **table;
size_t table_size;  // power of two
size_t table_count;
RtVar **program_cells;  // by variable number
uint32_t program_count;
RtVar *path_var;
RtVar *ifs_var;
RtVar *optind_var;

// The exported environment for children, rebuilt when an exported variable
// changed since it was made.
char **env_cache;
// Starts false: with no cache yet the environment is built anyway, and the
// runtime keeps no initialised data (a smaller program file).
bool env_dirty;

const char *arg0;

// Positional parameters of the running function (or of the script).
char **pos_items;
int32_t pos_count;

// What `local` and temporary assignments saved, innermost last.
struct Saved {
  RtVar *var;  // null: a saved option set (`local -`)
  char *text;
  int64_t ival;
  uint32_t flags;
  uint32_t seq;
  RtOptions opts;
};
Saved *saved;
size_t saved_count, saved_cap;
size_t frame_base;  // first entry of the running function's frame
int32_t function_depth;

uint32_t hash_name(const char *s, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
  return h;
}

void table_grow() {
  size_t size = table_size ? table_size * 2 : 64;
  RtVar **t = static_cast<RtVar **>(rt_alloc(size * sizeof(RtVar *)));
  rt_memset(t, 0, size * sizeof(RtVar *));
  for (size_t i = 0; i < table_size; ++i) {
    for (RtVar *v = table[i]; v;) {
      RtVar *next = v->next;
      v->next = t[v->hash & (size - 1)];
      t[v->hash & (size - 1)] = v;
      v = next;
    }
  }
  rt_free(table);
  table = t;
  table_size = size;
}

// The table is made when a variable is first needed, not at start-up: a
// program that never reads one (a hello world) runs none of that code,
// which under an emulator is most of its start.
const RtProgram *setup_program;
char **setup_envp;
bool vars_ready;
void vars_setup();
inline void vars_need() {
  if (!vars_ready) [[unlikely]]
    vars_setup();
}

// The same for what the kernel's initial stack holds: $0, the positional
// parameters and the environment are read from it when first asked for,
// so that the entry stub makes no call for them (under an emulator every
// call and branch at start is a block to translate).
bool start_ready;
void start_setup();
inline void start_need() {
  if (!start_ready) [[unlikely]]
    start_setup();
}

RtVar *find(const char *name, size_t n) {
  vars_need();
  if (!table_size) return nullptr;
  uint32_t h = hash_name(name, n);
  for (RtVar *v = table[h & (table_size - 1)]; v; v = v->next) {
    if (v->hash == h && rt_strncmp(v->name, name, n) == 0 && v->name[n] == 0) return v;
  }
  return nullptr;
}

RtVar *intern(const char *name, size_t n) {
  if (RtVar *v = find(name, n)) return v;
  if (table_count + 1 > table_size) table_grow();
  RtVar *v = static_cast<RtVar *>(rt_alloc(sizeof(RtVar)));
  v->name = rt_strndup(name, n);
  v->text = nullptr;
  v->ival = 0;
  v->flags = 0;
  v->seq = 0;
  v->fixed = false;
  v->hash = hash_name(name, n);
  v->next = table[v->hash & (table_size - 1)];
  table[v->hash & (table_size - 1)] = v;
  ++table_count;
  if (n == 4 && rt_memcmp(name, "PATH", 4) == 0) path_var = v;
  if (n == 3 && rt_memcmp(name, "IFS", 3) == 0) ifs_var = v;
  if (n == 6 && rt_memcmp(name, "OPTIND", 6) == 0) optind_var = v;
  return v;
}

RtVar *intern_cstr(const char *name) { return intern(name, rt_strlen(name)); }

// Makes the text of an integer-only value.
const char *text_of(RtVar *v) {
  if (!(v->flags & V_SET)) return nullptr;
  if (!(v->flags & V_TEXT)) {
    char buf[24];
    rt_format_int(v->ival, buf);
    rt_free(v->text);
    v->text = rt_strdup(buf);
    v->flags |= V_TEXT;
  }
  return v->text;
}

void changed(RtVar *v) {
  if (v->flags & V_EXPORT) env_dirty = true;
  if (v == path_var) ++rt_path_generation;
  if (v == ifs_var) ++rt_ifs_generation;
  if (v == optind_var && rt_hook_optind) rt_hook_optind(text_of(v));
}

void read_only_message(const RtVar *v) { rt_error("%s: is read only", v->name); }

// Stores a value without checks.
void store_text(RtVar *v, const char *value) {
  char *copy = rt_strdup(value);  // value may be v->text itself
  rt_free(v->text);
  v->text = copy;
  touch(v);
  v->flags = (v->flags & (V_EXPORT | V_READONLY)) | V_SET | V_TEXT;
  if (rt_opts.allexport) v->flags |= V_EXPORT;
  changed(v);
}

void store_int(RtVar *v, int64_t value) {
  if (v->text) {
    rt_free(v->text);
    v->text = nullptr;
  }
  v->ival = value;
  touch(v);
  v->flags = (v->flags & (V_EXPORT | V_READONLY)) | V_SET | V_INT;
  if (rt_opts.allexport) v->flags |= V_EXPORT;
  changed(v);
}

RtVar *cell(uint32_t var) {
  vars_need();
  if (var < program_count) return program_cells[var];
  rt_error("internal error: variable %d", static_cast<int64_t>(var));
  rt_die(2);
}

int32_t set_checked(RtVar *v, const char *value, int32_t flags) {
  // Marking a readonly variable (export K, readonly K) changes no value.
  if ((v->flags & V_READONLY) && value) {
    if (!(flags & RT_VAR_QUIET)) read_only_message(v);
    return 1;
  }
  if (value) store_text(v, value);
  if (flags & (RT_VAR_EXPORT | RT_VAR_READONLY)) touch(v);
  if (flags & RT_VAR_EXPORT) {
    v->flags |= V_EXPORT;
    env_dirty = true;
  }
  if (flags & RT_VAR_READONLY) v->flags |= V_READONLY;
  return 0;
}

void push_saved(RtVar *v) {
  if (saved_count == saved_cap) {
    saved_cap = saved_cap ? saved_cap * 2 : 16;
    saved = static_cast<Saved *>(rt_realloc(saved, saved_cap * sizeof(Saved)));
  }
  Saved *s = &saved[saved_count++];
  s->var = v;
  s->text = v && v->text ? rt_strdup(v->text) : nullptr;
  s->ival = v ? v->ival : 0;
  s->flags = v ? v->flags : 0;
  s->seq = v ? v->seq : 0;
  s->opts = rt_opts;
}

// dash's hash of a name into its variable table of 39 buckets.
uint32_t dash_bucket(const char *name) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  uint32_t h = static_cast<uint32_t>(*p) << 4;
  while (*p) h += *p++;
  return h % 39;
}

// The variables that pass `want`, sorted by name in byte order.
RtVar **sorted_vars(uint32_t want, size_t *count) {
  vars_need();
  RtVar **all = static_cast<RtVar **>(rt_alloc((table_count + 1) * sizeof(RtVar *)));
  size_t n = 0;
  for (size_t i = 0; i < table_size; ++i) {
    for (RtVar *v = table[i]; v; v = v->next) {
      if ((v->flags & want) == want) all[n++] = v;
    }
  }
  // Insertion sort: listings are rare and small.
  for (size_t i = 1; i < n; ++i) {
    RtVar *x = all[i];
    size_t j = i;
    while (j > 0 && rt_strcmp(all[j - 1]->name, x->name) > 0) {
      all[j] = all[j - 1];
      --j;
    }
    all[j] = x;
  }
  *count = n;
  return all;
}

}  // namespace

// ---- Names and start-up ------------------------------------------------------------

bool rt_is_name(const char *s, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!alpha && (i == 0 || c < '0' || c > '9')) return false;
  }
  return true;
}

void rt_start(uint64_t *initial_sp, const RtProgram *program) {
  rt_start_facts.initial_sp = initial_sp;
  rt_start_facts.program = program;
}

void rt_vars_init(const RtProgram *program, char **envp) {
  start_ready = true;
  setup_program = program;
  setup_envp = envp;
  vars_ready = false;
  // No positional parameters until rt_pos_set: a null list is empty.
  if (pos_items) rt_pos_free(pos_items, pos_count);
  pos_items = nullptr;
  pos_count = 0;
}

namespace {

void vars_setup() {
  vars_ready = true;
  start_need();
  // The start's own values are never exported by a `set -a` that ran
  // before the first variable was needed.
  const bool allexport = rt_opts.allexport;
  rt_opts.allexport = false;
  // Nor are they changes that caches of PATH and IFS must see: whatever
  // asked for the first variable is already reading these values.
  const uint32_t path_generation = rt_path_generation, ifs_generation = rt_ifs_generation;
  const RtProgram *program = setup_program;
  char **envp = setup_envp;
  program_count = program ? program->nvars : 0;
  program_cells = static_cast<RtVar **>(rt_alloc((program_count + 1) * sizeof(RtVar *)));
  const RtStr *names = program ? reinterpret_cast<const RtStr *>(program->var_names) : nullptr;
  for (uint32_t i = 0; i < program_count; ++i) {
    program_cells[i] = intern(reinterpret_cast<const char *>(names[i].ptr), names[i].len);
  }
  // dash's own variables exist before the environment is read, in this order.
  static const char *const kOwn[] = {"IFS", "MAIL", "MAILPATH", "PATH", "PS1",
                                     "PS2", "PS4",  "OPTIND",   "TERM", "HISTSIZE"};
  for (const char *name : kOwn) {
    RtVar *v = intern_cstr(name);
    v->fixed = true;
    touch(v);
  }
  // The environment: valid names only, exported (dash drops the rest).
  for (char **e = envp; e && *e; ++e) {
    const char *eq = *e;
    while (*eq && *eq != '=') ++eq;
    if (!*eq || !rt_is_name(*e, static_cast<size_t>(eq - *e))) continue;
    RtVar *v = intern(*e, static_cast<size_t>(eq - *e));
    store_text(v, eq + 1);
    v->flags |= V_EXPORT;
  }
  // What dash sets for itself.
  auto set_default = [](const char *name, const char *value) {
    RtVar *v = intern_cstr(name);
    if (!(v->flags & V_SET)) store_text(v, value);
  };
  set_default("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  store_text(intern_cstr("IFS"), " \t\n");
  store_text(intern_cstr("PS1"), sys_geteuid() == 0 ? "# " : "$ ");
  store_text(intern_cstr("PS2"), "> ");
  store_text(intern_cstr("PS4"), "+ ");
  store_text(intern_cstr("OPTIND"), "1");
  store_int(intern_cstr("PPID"), rt_parent_pid());
  // PWD: the inherited value when it names the current directory, else
  // the real path; always exported.
  RtVar *pwd = intern_cstr("PWD");
  RtStat here, there;
  bool keep = pwd->text && pwd->text[0] == '/' && sys_stat(".", &here) == 0 &&
              sys_stat(pwd->text, &there) == 0 && here.st_dev == there.st_dev &&
              here.st_ino == there.st_ino;
  if (!keep) {
    char buf[4096];
    if (sys_getcwd(buf, sizeof buf) > 0) {
      store_text(pwd, buf);
    }
  }
  if (pwd->flags & V_SET) pwd->flags |= V_EXPORT;
  env_dirty = true;
  rt_opts.allexport = allexport;
  rt_path_generation = path_generation;
  rt_ifs_generation = ifs_generation;
}

}  // namespace

// ---- Access ------------------------------------------------------------------------

const char *rt_var_get(const char *name) {
  RtVar *v = find(name, rt_strlen(name));
  return v ? text_of(v) : nullptr;
}

const char *rt_var_get_index(uint32_t var) { return text_of(cell(var)); }

const char *rt_var_name(uint32_t var) { return cell(var)->name; }

int32_t rt_var_set(const char *name, const char *value, int32_t flags) {
  return set_checked(intern_cstr(name), value, flags);
}

int32_t rt_var_set_index(uint32_t var, const char *value) {
  return set_checked(cell(var), value, 0);
}

void rt_var_set_cstr(uint32_t var, const char *value) {
  if (set_checked(cell(var), value, 0)) rt_die(2);
}

int32_t rt_var_unset(const char *name) {
  RtVar *v = find(name, rt_strlen(name));
  if (!v) return 0;
  if (v->flags & V_READONLY) {
    rt_error("unset: %s: is read only", v->name);
    return 1;
  }
  bool was_exported = v->flags & V_EXPORT;
  rt_free(v->text);
  v->text = nullptr;
  v->flags = 0;
  if (!v->fixed) v->seq = 0;
  if (was_exported) env_dirty = true;
  if (v == path_var) ++rt_path_generation;
  if (v == ifs_var) ++rt_ifs_generation;
  if (v == optind_var && rt_hook_optind) rt_hook_optind("");
  return 0;
}

bool rt_var_is_readonly(const char *name) {
  RtVar *v = find(name, rt_strlen(name));
  return v && (v->flags & V_READONLY);
}

// ---- Arithmetic ------------------------------------------------------------------------

int64_t rt_arith_get(uint32_t var, const RtArith *where) {
  RtVar *v = cell(var);
  if (v->flags & V_INT) return v->ival;
  if (!(v->flags & V_SET) || !v->text[0]) return 0;
  int64_t n;
  // Plain decimals (no leading zero: that is octal) are cached; other
  // number forms are read each time.
  const char *t = v->text;
  const char *digits = t + (*t == '-' || *t == '+');
  if (!(v->flags & V_NOT_INT) && !(digits[0] == '0' && digits[1]) && rt_parse_decimal(t, &n)) {
    v->ival = n;
    v->flags |= V_INT;
    return n;
  }
  v->flags |= V_NOT_INT;
  if (rt_arith_number(v->text, &n)) return n;
  if (where) rt_line = where->line;
  rt_error("Illegal number: %s", v->text);
  rt_die(2);
}

void rt_arith_set(uint32_t var, int64_t value) {
  RtVar *v = cell(var);
  if (v->flags & V_READONLY) {
    read_only_message(v);
    rt_die(2);
  }
  store_int(v, value);
}

void rt_var_set_int(uint32_t var, int64_t value) { rt_arith_set(var, value); }

bool rt_var_int_only(uint32_t var, int64_t *out) {
  RtVar *v = cell(var);
  if ((v->flags & (V_SET | V_TEXT | V_INT)) != (V_SET | V_INT)) return false;
  *out = v->ival;
  return true;
}

int64_t rt_arith_eval(const RtArith *arith) {
  if (arith->code) return reinterpret_cast<int64_t (*)(void)>(arith->code)();
  rt_line = arith->line;
  char *text = rt_expand_word(reinterpret_cast<const RtWord *>(arith->text), RT_EXPAND_STRING);
  int64_t v = rt_arith_text(text);
  rt_free(text);
  return v;
}

void rt_arith_fail(const RtArith *where) {
  // dash shows the expression with its parameters expanded.
  rt_line = where->line;
  char *text = where->text
                   ? rt_expand_word(reinterpret_cast<const RtWord *>(where->text), RT_EXPAND_STRING)
                   : rt_strdup("");
  rt_line = where->line;
  rt_error("arithmetic expression: division by zero: \"%s\"", text);
  rt_die(2);
}

// ---- Children ------------------------------------------------------------------------

char **rt_var_environ(void) {
  if (!env_dirty && env_cache) return env_cache;
  if (env_cache) {
    for (char **e = env_cache; *e; ++e) rt_free(*e);
    rt_free(env_cache);
  }
  size_t n;
  RtVar **vars = sorted_vars(V_EXPORT | V_SET, &n);
  // dash's order: its 39 hash buckets in turn, each in order of creation.
  auto before = [](const RtVar *a, const RtVar *b) {
    uint32_t ba = dash_bucket(a->name), bb = dash_bucket(b->name);
    return ba != bb ? ba < bb : a->seq < b->seq;
  };
  for (size_t i = 1; i < n; ++i) {
    RtVar *x = vars[i];
    size_t j = i;
    while (j > 0 && before(x, vars[j - 1])) {
      vars[j] = vars[j - 1];
      --j;
    }
    vars[j] = x;
  }
  env_cache = static_cast<char **>(rt_alloc((n + 1) * sizeof(char *)));
  for (size_t i = 0; i < n; ++i) {
    RtBuf b = {};
    rt_buf_adds(&b, vars[i]->name);
    rt_buf_addc(&b, '=');
    rt_buf_adds(&b, text_of(vars[i]));
    env_cache[i] = rt_buf_take(&b);
  }
  env_cache[n] = nullptr;
  rt_free(vars);
  env_dirty = false;
  return env_cache;
}

// ---- Listings ----------------------------------------------------------------------------

void rt_var_print_all(void) {
  size_t n;
  RtVar **vars = sorted_vars(V_SET, &n);
  RtBuf b = {};
  for (size_t i = 0; i < n; ++i) {
    rt_buf_adds(&b, vars[i]->name);
    rt_buf_addc(&b, '=');
    rt_buf_add_quoted(&b, text_of(vars[i]));
    rt_buf_addc(&b, '\n');
  }
  rt_write(1, b.data ? b.data : "", b.len);
  rt_buf_free(&b);
  rt_free(vars);
}

void rt_var_print_flagged(bool readonly) {
  size_t n;
  RtVar **vars = sorted_vars(readonly ? V_READONLY : V_EXPORT, &n);
  RtBuf b = {};
  for (size_t i = 0; i < n; ++i) {
    rt_buf_adds(&b, readonly ? "readonly " : "export ");
    rt_buf_adds(&b, vars[i]->name);
    if (vars[i]->flags & V_SET) {
      rt_buf_addc(&b, '=');
      rt_buf_add_quoted(&b, text_of(vars[i]));
    }
    rt_buf_addc(&b, '\n');
  }
  rt_write(1, b.data ? b.data : "", b.len);
  rt_buf_free(&b);
  rt_free(vars);
}

// ---- Scopes: local and temporary assignments ------------------------------------------------

size_t rt_scope_mark(void) { return saved_count; }

void rt_scope_save(const char *name) {
  RtVar *v = intern_cstr(name);
  // A second `local x` in the same function keeps the first saved value.
  for (size_t i = frame_base; i < saved_count; ++i) {
    if (saved[i].var == v) return;
  }
  push_saved(v);
}

void rt_scope_save_options(void) { push_saved(nullptr); }

void rt_scope_restore(size_t mark) {
  while (saved_count > mark) {
    Saved *s = &saved[--saved_count];
    if (!s->var) {
      rt_opts = s->opts;
      continue;
    }
    RtVar *v = s->var;
    // `local a-b=1` where a-b was unset: dash's message once the function
    // is over (unsetting the name fails).
    if (!(s->flags & V_SET) && !rt_is_name(v->name, rt_strlen(v->name))) {
      rt_error("%s: bad variable name", v->name);
      rt_die(2);
    }
    rt_free(v->text);
    v->text = s->text;
    v->ival = s->ival;
    if ((v->flags | s->flags) & V_EXPORT) env_dirty = true;
    v->flags = s->flags;
    if (!v->fixed) v->seq = s->seq;
    if (v == path_var) ++rt_path_generation;
    if (v == ifs_var) ++rt_ifs_generation;
    if (v == optind_var && rt_hook_optind && (v->flags & V_SET)) rt_hook_optind(text_of(v));
  }
}

int32_t rt_function_depth(void) { return function_depth; }

namespace {
// A serial number for each positional parameter list, given when it is made
// (set --, shift, a function call), by call depth: getopts keeps its place
// per list, as dash does.
constexpr int32_t kSerialDepths = 1024;
uint64_t pos_serial_last;
uint64_t pos_serials[kSerialDepths];
uint64_t &pos_serial_here() {
  return pos_serials[function_depth < kSerialDepths ? function_depth : kSerialDepths - 1];
}
}  // namespace

uint64_t rt_pos_serial(void) {
  start_need();
  return pos_serial_here();
}

size_t rt_function_enter(void) {
  size_t old = frame_base;
  frame_base = saved_count;
  ++function_depth;
  pos_serial_here() = ++pos_serial_last;
  return old;
}

void rt_function_leave(size_t old_base) {
  // The caller's parameters first: a local OPTIND put back is the caller's
  // place for getopts, as in dash.
  --function_depth;
  rt_scope_restore(frame_base);
  frame_base = old_base;
}

// ---- Parameters ---------------------------------------------------------------------------

void rt_set_arg0(const char *name) {
  start_need();
  arg0 = name;
}
const char *rt_arg0(void) {
  start_need();
  return arg0;
}

int32_t rt_pos_count(void) {
  start_need();
  return pos_count;
}
const char *rt_pos_get(int32_t n) {
  start_need();
  return n >= 1 && n <= pos_count ? pos_items[n - 1] : nullptr;
}

namespace {
// The empty list, shared: a script started without arguments allocates
// nothing for them.
char *no_items[1];
}  // namespace

void rt_pos_set(int32_t argc, char *const *argv) {
  start_need();
  char **items = no_items;
  if (argc > 0) {
    items = static_cast<char **>(rt_alloc(sizeof(char *) * (static_cast<size_t>(argc) + 1)));
    for (int32_t i = 0; i < argc; ++i) items[i] = rt_strdup(argv[i]);
    items[argc] = nullptr;
  }
  rt_pos_free(pos_items, pos_count);
  pos_items = items;
  pos_count = argc;
  pos_serial_here() = ++pos_serial_last;
}

void rt_pos_shift(int32_t n) {
  start_need();
  if (!pos_items) return;  // none to shift (n is 0)
  for (int32_t i = 0; i < n; ++i) rt_free(pos_items[i]);
  for (int32_t i = n; i <= pos_count; ++i) pos_items[i - n] = pos_items[i];
  pos_count -= n;
  pos_serial_here() = ++pos_serial_last;
}

void rt_pos_swap(char ***items, int32_t *count) {
  start_need();
  char **i = pos_items;
  int32_t c = pos_count;
  pos_items = *items;
  pos_count = *count;
  *items = i;
  *count = c;
}

void rt_pos_free(char **items, int32_t count) {
  if (!items || items == no_items) return;
  for (int32_t i = 0; i < count; ++i) rt_free(items[i]);
  rt_free(items);
}

namespace {

void start_setup() {
  start_ready = true;
  setup_program = rt_start_facts.program;
  // The host's tests that do not start as a program call rt_vars_init.
  const uint64_t *sp = rt_start_facts.initial_sp;
  if (!sp) return;
  // The kernel's initial stack: argc, argv[0..argc), null, envp..., null.
  const int32_t argc = static_cast<int32_t>(sp[0]);
  char **argv = reinterpret_cast<char **>(const_cast<uint64_t *>(sp + 1));
  setup_envp = argv + argc + 1;
  // argv[argc] is null: no argument, no name.
  arg0 = argv[0] ? argv[0] : "sh";
  // The script's own list, whichever function's call asked first.
  if (argc > 1) {
    char **items = static_cast<char **>(rt_alloc(sizeof(char *) * static_cast<size_t>(argc)));
    for (int32_t i = 1; i < argc; ++i) items[i - 1] = rt_strdup(argv[i]);
    items[argc - 1] = nullptr;
    pos_items = items;
    pos_count = argc - 1;
    pos_serials[0] = ++pos_serial_last;
  }
}

}  // namespace

// ---- Status and options ------------------------------------------------------------------

int32_t rt_set_status(int32_t s) { return rt_status = s; }
int32_t rt_get_status(void) { return rt_status; }

const char *rt_flags_string(void) {
  // dash lists the letters in the reverse of its option table's order.
  static char buf[24];
  size_t n = 0;
  const RtOptionInfo *info = rt_option_table();
  size_t count = rt_option_count();
  for (size_t i = count; i-- > 0;) {
    if (info[i].letter && rt_opts.*(info[i].field)) buf[n++] = info[i].letter;
  }
  buf[n] = 0;
  return buf;
}

// dash's option table, in its order (`set -o` lists it so).
namespace {
const RtOptionInfo kOptions[] = {
    {'e', "errexit", &RtOptions::errexit},     {'f', "noglob", &RtOptions::noglob},
    {'I', "ignoreeof", &RtOptions::ignoreeof}, {'i', "interactive", &RtOptions::interactive},
    {'m', "monitor", &RtOptions::monitor},     {'n', "noexec", &RtOptions::noexec},
    {'s', "stdin", &RtOptions::stdin_input},   {'x', "xtrace", &RtOptions::xtrace},
    {'v', "verbose", &RtOptions::verbose},     {'V', "vi", &RtOptions::vi},
    {'E', "emacs", &RtOptions::emacs},         {'C', "noclobber", &RtOptions::noclobber},
    {'a', "allexport", &RtOptions::allexport}, {'b', "notify", &RtOptions::notify},
    {'u', "nounset", &RtOptions::nounset},     {'p', "privileged", &RtOptions::privileged},
    {0, "nolog", &RtOptions::nolog},           {0, "debug", &RtOptions::debug},
};
}  // namespace

const RtOptionInfo *rt_option_table(void) { return kOptions; }
size_t rt_option_count(void) { return sizeof kOptions / sizeof kOptions[0]; }
