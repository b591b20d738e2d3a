// cd, pwd and umask. cd keeps the logical current directory (the path as
// the script walked it, symbolic links included) that pwd prints.
#include "rt.h"
#include "sys.h"

namespace {

// The logical current directory; null until first needed or when unknown.
char *curdir;
bool curdir_known;

char *physical_dir() {
  char buf[4096];
  long n = sys_getcwd(buf, sizeof buf);
  if (n < 0) return nullptr;
  return rt_strdup(buf);
}

// The physical directory for cd -P and pwd -P; where it cannot be found
// (the directory was removed), dash's warning and an empty path.
char *physical_or_warn(const char *builtin) {
  char buf[4096];
  long n = sys_getcwd(buf, sizeof buf);
  if (n >= 0) return rt_strdup(buf);
  rt_error("%s: getcwd() failed: %s", builtin,
           n == -RT_ENOENT   ? "No such file or directory"
           : n == -RT_EACCES ? "Permission denied"
                             : "Numerical result out of range");
  return rt_strdup("");
}

bool same_file(const char *a, const char *b) {
  RtStat sa, sb;
  return sys_stat(a, &sa) == 0 && sys_stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// At the first use: $PWD when it names the current directory, as dash
// takes it over at start-up, else the physical path.
const char *current() {
  if (!curdir_known) {
    curdir_known = true;
    const char *pwd = rt_var_get("PWD");
    if (pwd != nullptr && pwd[0] == '/' && same_file(pwd, ".")) {
      curdir = rt_strdup(pwd);
    } else {
      curdir = physical_dir();
    }
  }
  return curdir;
}

// `path` (absolute) without . and .. components and repeated slashes; a
// leading "//" stays, as POSIX lets it mean something else than "/".
char *canonical(const char *path) {
  RtBuf b = {nullptr, 0, 0};
  const char *p = path;
  if (p[0] == '/' && p[1] == '/' && p[2] != '/') {
    rt_buf_adds(&b, "/");
    ++p;
  }
  size_t root = b.len;  // what ".." never removes
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char *end = p;
    while (*end != '\0' && *end != '/') ++end;
    size_t n = size_t(end - p);
    if (n == 0) break;
    if (n == 1 && p[0] == '.') {
      // nothing
    } else if (n == 2 && p[0] == '.' && p[1] == '.') {
      while (b.len > root && b.data[b.len - 1] != '/') --b.len;
      if (b.len > root) --b.len;
      if (b.data != nullptr) b.data[b.len] = '\0';
    } else {
      rt_buf_addc(&b, '/');
      rt_buf_add(&b, p, n);
    }
    p = end;
  }
  if (b.len == root) rt_buf_addc(&b, '/');
  return rt_buf_take(&b);
}

// Whether the last change could set OLDPWD and PWD.
bool dir_vars_ok;

// After a change of directory: OLDPWD, then the logical directory and PWD.
// A readonly OLDPWD stops it before the rest, as dash's error does.
void set_dirs(const char *builtin, char *new_dir) {
  const char *old = current();
  dir_vars_ok = false;
  if (rt_var_set("OLDPWD", old != nullptr ? old : "", RT_VAR_EXPORT | RT_VAR_QUIET)) {
    rt_error("%s: OLDPWD: is read only", builtin);
    rt_free(new_dir);
    return;
  }
  rt_free(curdir);
  curdir = new_dir;
  curdir_known = true;
  if (rt_var_set("PWD", new_dir != nullptr ? new_dir : "", RT_VAR_EXPORT | RT_VAR_QUIET)) {
    rt_error("%s: PWD: is read only", builtin);
    return;
  }
  dir_vars_ok = true;
}

// Changes to `path`; true on success, with PWD and OLDPWD updated.
bool change_to(const char *builtin, const char *path, bool physical) {
  const char *cur = current();
  if (!physical && cur != nullptr && *cur != '\0') {
    char *full;
    if (path[0] == '/') {
      full = canonical(path);
    } else {
      RtBuf b = {nullptr, 0, 0};
      rt_buf_adds(&b, cur);
      // "/" + "x" must not become "//x", which would keep its two slashes.
      if (b.len == 0 || b.data[b.len - 1] != '/') rt_buf_addc(&b, '/');
      rt_buf_adds(&b, path);
      char *joined = rt_buf_take(&b);
      full = canonical(joined);
      rt_free(joined);
    }
    if (sys_chdir(full) == 0) {
      set_dirs(builtin, full);
      return true;
    }
    rt_free(full);
    return false;
  }
  if (sys_chdir(path) != 0) return false;
  set_dirs(builtin, physical_or_warn(builtin));
  return true;
}

// Options -L and -P (the last wins) for cd and pwd; -1 after a message.
int parse_dir_options(const char *name, int32_t argc, char **argv, bool *physical, int32_t *first) {
  int32_t i = 1;
  for (; i < argc; ++i) {
    const char *a = argv[i];
    if (a[0] != '-' || a[1] == '\0') break;
    if (a[1] == '-' && a[2] == '\0') {
      ++i;
      break;
    }
    for (const char *p = a + 1; *p != '\0'; ++p) {
      if (*p == 'L') {
        *physical = false;
      } else if (*p == 'P') {
        *physical = true;
      } else {
        rt_error("%s: Illegal option -%c", name, int(*p));
        return -1;
      }
    }
  }
  *first = i;
  return 0;
}

bool is_directory(const char *path) {
  RtStat st;
  return sys_stat(path, &st) == 0 && (st.st_mode & RT_S_IFMT) == RT_S_IFDIR;
}

void print_line(const char *s) {
  rt_write_str(1, s);
  rt_write(1, "\n", 1);
}

}  // namespace

int32_t rt_builtin_cd(int32_t argc, char **argv) {
  bool physical = false;
  int32_t first = 1;
  // Also chdir, dash's other name for it, which its messages use.
  const char *name = argv[0];
  if (parse_dir_options(name, argc, argv, &physical, &first) < 0) return 2;
  const char *dest = first < argc ? argv[first] : nullptr;
  bool print = false;
  if (dest == nullptr) {
    dest = rt_var_get("HOME");
    if (dest == nullptr || dest[0] == '\0') return 0;
  } else if (rt_strcmp(dest, "-") == 0) {
    dest = rt_var_get("OLDPWD");
    if (dest == nullptr || dest[0] == '\0') dest = ".";
    print = true;
  }
  if (dest[0] == '\0') dest = ".";
  bool searched = false;
  bool ok = false;
  const char *cdpath = rt_var_get("CDPATH");
  bool relative_only = dest[0] == '/' || (dest[0] == '.' && (dest[1] == '/' || dest[1] == '\0')) ||
                       (dest[0] == '.' && dest[1] == '.' && (dest[2] == '/' || dest[2] == '\0'));
  if (cdpath != nullptr && !relative_only) {
    // Each CDPATH entry in turn; an empty one is the current directory, and
    // a directory found through a named entry is printed.
    const char *p = cdpath;
    for (;;) {
      const char *end = p;
      while (*end != '\0' && *end != ':') ++end;
      RtBuf b = {nullptr, 0, 0};
      if (end > p) {
        rt_buf_add(&b, p, size_t(end - p));
        if (end[-1] != '/') rt_buf_addc(&b, '/');
      }
      rt_buf_adds(&b, dest);
      char *candidate = rt_buf_take(&b);
      if (is_directory(candidate)) {
        searched = true;
        ok = change_to(name, candidate, physical);
        if (ok && end > p) print = true;
      }
      rt_free(candidate);
      if (searched || *end == '\0') break;
      p = end + 1;
    }
  }
  if (!searched) ok = change_to(name, dest, physical);
  if (!ok) {
    rt_error("%s: can't cd to %s", name, dest);
    return 2;
  }
  if (!dir_vars_ok) return 2;
  if (print) print_line(curdir != nullptr ? curdir : "");
  return 0;
}

int32_t rt_builtin_pwd(int32_t argc, char **argv) {
  bool physical = false;
  int32_t first = 1;
  if (parse_dir_options("pwd", argc, argv, &physical, &first) < 0) return 2;
  const char *cur = current();
  if (physical || cur == nullptr) {
    char *dir = physical_or_warn("pwd");
    print_line(dir);
    rt_free(dir);
  } else {
    print_line(cur);
  }
  return 0;
}

namespace {

// A symbolic mode applied to the permissions `perm` (the complement of the
// mask): clauses [ugoa]*([+-=][rwxXsugo]*)+ separated by commas. False when
// it is not one.
bool apply_symbolic(const char *p, uint32_t *perm) {
  // X and the copies (u, g, o) read the permissions as they were before
  // the mode, whatever its earlier clauses changed.
  const uint32_t orig = *perm;
  uint32_t bits = orig;
  if (*p == '\0') return true;  // no clauses: nothing changes
  bool first = true;
  for (;;) {
    uint32_t who = 0;
    for (;; ++p) {
      if (*p == 'u')
        who |= 0700;
      else if (*p == 'g')
        who |= 0070;
      else if (*p == 'o')
        who |= 0007;
      else if (*p == 'a')
        who |= 0777;
      else
        break;
    }
    if (who == 0) who = 0777;
    bool any_op = false;
    while (*p == '+' || *p == '-' || *p == '=') {
      char op = *p++;
      any_op = true;
      uint32_t value = 0;
      for (;; ++p) {
        if (*p == 'r')
          value |= 0444;
        else if (*p == 'w')
          value |= 0222;
        else if (*p == 'x')
          value |= 0111;
        else if (*p == 'X')
          value |= (orig & 0111) != 0 ? 0111 : 0;
        else if (*p == 's')
          value |= 0;  // set-id bits are not in a mask
        else if (*p == 'u')
          value |= ((orig >> 6) & 7) * 0111;
        else if (*p == 'g')
          value |= ((orig >> 3) & 7) * 0111;
        else if (*p == 'o')
          value |= (orig & 7) * 0111;
        else
          break;
      }
      value &= who;
      if (op == '+')
        bits |= value;
      else if (op == '-')
        bits &= ~value;
      else
        bits = (bits & ~who) | value;
    }
    // Only a clause after a comma may be a bare list of users, and only last.
    if (!any_op && (first || *p != '\0')) return false;
    first = false;
    if (*p == '\0') break;
    if (*p != ',') return false;
    ++p;
    if (*p == '\0') break;
    if (*p == ',') return false;
  }
  *perm = bits & 0777;
  return true;
}

}  // namespace

int32_t rt_builtin_umask(int32_t argc, char **argv) {
  bool symbolic = false;
  int32_t i = 1;
  for (; i < argc; ++i) {
    const char *a = argv[i];
    if (a[0] != '-' || a[1] == '\0') break;
    if (a[1] == '-' && a[2] == '\0') {
      ++i;
      break;
    }
    for (const char *p = a + 1; *p != '\0'; ++p) {
      if (*p != 'S') {
        rt_error("umask: Illegal option -%c", int(*p));
        return 2;
      }
      symbolic = true;
    }
  }
  uint32_t mask = uint32_t(sys_umask(0));
  sys_umask(int(mask));
  if (i >= argc) {
    if (symbolic) {
      RtBuf b = {nullptr, 0, 0};
      static const char who[] = {'u', 'g', 'o'};
      for (int k = 0; k < 3; ++k) {
        uint32_t allowed = ~mask >> (6 - 3 * k);
        if (k > 0) rt_buf_addc(&b, ',');
        rt_buf_addc(&b, who[k]);
        rt_buf_addc(&b, '=');
        if (allowed & 4) rt_buf_addc(&b, 'r');
        if (allowed & 2) rt_buf_addc(&b, 'w');
        if (allowed & 1) rt_buf_addc(&b, 'x');
      }
      rt_buf_addc(&b, '\n');
      rt_write(1, b.data, b.len);
      rt_buf_free(&b);
    } else {
      char out[6] = {'0',
                     char('0' + ((mask >> 6) & 7)),
                     char('0' + ((mask >> 3) & 7)),
                     char('0' + (mask & 7)),
                     '\n',
                     0};
      rt_write(1, out, 5);
    }
    return 0;
  }
  const char *arg = argv[i];
  if (arg[0] >= '0' && arg[0] <= '9') {
    uint32_t v = 0;
    for (const char *p = arg; *p != '\0'; ++p) {
      if (*p < '0' || *p > '7') {
        rt_error("umask: Illegal number: %s", arg);
        return 2;
      }
      v = (v * 8 + uint32_t(*p - '0')) & 07777;
    }
    sys_umask(int(v & 0777));
    return 0;
  }
  uint32_t perm = ~mask & 0777;
  if (!apply_symbolic(arg, &perm)) {
    rt_error("umask: Illegal mode: %s", arg);
    return 2;
  }
  sys_umask(int(~perm & 0777));
  return 0;
}
