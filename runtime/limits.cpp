// times, ulimit and hash: the process's clock, its resource limits and its
// cache of found commands, printed and set as dash does.
#include "rt.h"
#include "sys.h"

namespace {

// One limit as ulimit names it: its option letter, the name -a prints, the
// kernel's resource number and the unit it is counted in.
struct Limit {
  char option;
  const char *name;
  int resource;
  // Printing divides by it and setting multiplies by it, so the script's numbers are in units and
  // the kernel's in bytes; 1 leaves a plain count as it is.
  uint64_t factor;
};

// dash's table, in its order (the -a listing).
const Limit kLimits[] = {
    {'t', "time(seconds)", 0, 1},
    {'f', "file(blocks)", 1, 512},
    {'d', "data(kbytes)", 2, 1024},
    {'s', "stack(kbytes)", 3, 1024},
    {'c', "coredump(blocks)", 4, 512},
    {'m', "memory(kbytes)", 5, 1024},
    {'l', "locked memory(kbytes)", 8, 1024},
    {'p', "process", 6, 1},
    {'n', "nofiles", 7, 1},
    {'v', "vmemory(kbytes)", 9, 1024},
    {'w', "locks", 10, 1},
    {'r', "rtprio", 14, 1},
};
// All bits set is the kernel's own value for no limit, so it passes through prlimit unchanged in
// both directions.
constexpr uint64_t kInfinity = ~uint64_t{0};

enum LimitSide : uint32_t { SIDE_SOFT = 1, SIDE_HARD = 2 };

// With both sides selected, the default, the soft limit is the one printed. The division rounds
// down: 1000 bytes in blocks of 512 print as 1.
void print_limit(uint32_t side, const RtRlimit &limit, const Limit &l) {
  const uint64_t v = (side & SIDE_SOFT) ? limit.cur : limit.max;
  if (v == kInfinity) {
    rt_write_str(1, "unlimited\n");
    return;
  }
  char buf[24];
  size_t n = rt_format_int(static_cast<int64_t>(v / l.factor), buf);
  buf[n++] = '\n';
  rt_write(1, buf, n);
}

// Seconds of a tick count as dash prints them: minutes, then seconds with
// six decimals.
void add_time(RtBuf *b, int64_t ticks) {
  // Ticks are taken as 100 a second, so one tick is 10000 microseconds. 6150 ticks give 1 minute
  // with 150 left, 1500000 microseconds, printed as 1m1.500000s.
  const int64_t per_minute = 60 * 100;
  rt_buf_add_int(b, ticks / per_minute);
  rt_buf_addc(b, 'm');
  const int64_t micro = (ticks % per_minute) * 10000;
  rt_buf_add_int(b, micro / 1000000);
  rt_buf_addc(b, '.');
  char digits[8];
  int64_t frac = micro % 1000000;
  // Filled from the right so that leading zeros stay: 5 ticks are 50000 microseconds and print as
  // 050000.
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  rt_buf_add(b, digits, 6);
  rt_buf_addc(b, 's');
}

}  // namespace

// The first line is the shell's own user and system time, the second that of the children it has
// waited for.
int32_t rt_builtin_times(int32_t, char **) {
  RtTms t = {0, 0, 0, 0};
  sys_times(&t);
  RtBuf b = {nullptr, 0, 0};
  add_time(&b, t.utime);
  rt_buf_addc(&b, ' ');
  add_time(&b, t.stime);
  rt_buf_addc(&b, '\n');
  add_time(&b, t.cutime);
  rt_buf_addc(&b, ' ');
  add_time(&b, t.cstime);
  rt_buf_addc(&b, '\n');
  rt_write(1, b.data, b.len);
  rt_buf_free(&b);
  return 0;
}

int32_t rt_builtin_ulimit(int32_t argc, char **argv) {
  uint32_t side = SIDE_SOFT | SIDE_HARD;
  bool all = false;
  char what = 'f';
  RtOptionScan scan = {1, nullptr};
  for (char c; (c = rt_next_option(argc, argv, &scan)) != 0;) {
    if (c == 'H') {
      // The last of -H and -S wins, as does the last resource letter; only with neither given are
      // both sides set.
      side = SIDE_HARD;
    } else if (c == 'S') {
      side = SIDE_SOFT;
    } else if (c == 'a') {
      all = true;
    } else {
      bool known = false;
      for (const Limit &l : kLimits) known = known || l.option == c;
      if (!known) {
        char opt[3] = {'-', c, 0};
        rt_error("ulimit: Illegal option %s", opt);
        return 2;
      }
      what = c;
    }
  }
  const int32_t i = scan.index;
  // The search needs no end test: the default 'f' is in the table, and other letters were checked
  // against it above.
  const Limit *limit = kLimits;
  while (limit->option != what) ++limit;
  const bool set = i < argc;
  uint64_t value = 0;
  if (set) {
    if (all || i + 1 < argc) {
      rt_error("ulimit: too many arguments");
      return 2;
    }
    const char *p = argv[i];
    if (rt_strcmp(p, "unlimited") == 0) {
      value = kInfinity;
    } else {
      // dash's reading: digits only, wrapping on overflow, then the unit.
      for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint64_t>(*p - '0');
      if (*p) {
        rt_error("ulimit: bad number");
        return 2;
      }
      // "unlimited" skips this step, as it is no count of units; `ulimit -f 2` becomes 1024 bytes.
      value *= limit->factor;
    }
  }
  if (all) {
    for (const Limit &l : kLimits) {
      RtRlimit now = {0, 0};
      sys_prlimit(l.resource, nullptr, &now);
      RtBuf b = {nullptr, 0, 0};
      rt_buf_adds(&b, l.name);
      while (b.len < 20) rt_buf_addc(&b, ' ');
      // Added even after the padding, because "locked memory(kbytes)" is 21 bytes long and would
      // otherwise touch its value.
      rt_buf_addc(&b, ' ');
      rt_write(1, b.data, b.len);
      rt_buf_free(&b);
      print_limit(side, now, l);
    }
    return 0;
  }
  // Read before setting too: the kernel takes both sides at once, and the side not selected must
  // go back with its present value.
  RtRlimit now = {0, 0};
  sys_prlimit(limit->resource, nullptr, &now);
  if (!set) {
    print_limit(side, now, *limit);
    return 0;
  }
  if (side & SIDE_HARD) now.max = value;
  if (side & SIDE_SOFT) now.cur = value;
  long e = sys_prlimit(limit->resource, &now, nullptr);
  if (e < 0) {
    rt_error("ulimit: error setting limit (%s)",
             e == -RT_EPERM ? "Operation not permitted" : "Invalid argument");
    return 2;
  }
  return 0;
}

namespace {

// dash's command table: 31 buckets by this sum, each in order of finding.
uint32_t command_bucket(const char *name) {
  // Unsigned, so that bytes above 127 add to the sum instead of lowering it.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  // The first byte counts 17 times in all: "ls" gives 108 * 16 + 108 + 115 = 1951, which is bucket
  // 29.
  uint32_t h = static_cast<uint32_t>(*p) << 4;
  while (*p) h += *p++;
  return (h & 0x7fff) % 31;
}

bool listed_before(const RtFound *a, const RtFound *b) {
  uint32_t ba = command_bucket(a->name), bb = command_bucket(b->name);
  return ba != bb ? ba < bb : a->seq < b->seq;
}

}  // namespace

int32_t rt_builtin_hash(int32_t argc, char **argv) {
  bool forget = false;
  RtOptionScan scan = {1, nullptr};
  for (char c; (c = rt_next_option(argc, argv, &scan)) != 0;) {
    if (c != 'r') {
      char opt[3] = {'-', c, 0};
      rt_error("hash: Illegal option %s", opt);
      return 2;
    }
    forget = true;
  }
  int32_t i = scan.index;
  rt_found_refresh();
  if (forget) rt_found_forget_all();
  if (i == argc) {
    // `hash -r` alone prints nothing; with names after it, the table is emptied first and the
    // names are then looked up.
    if (forget) return 0;
    size_t n = 0;
    for (RtFound *f = rt_found_list; f; f = f->next) ++n;
    // One slot more than needed, so that an empty table does not ask for zero bytes.
    RtFound **all = static_cast<RtFound **>(rt_alloc((n + 1) * sizeof(RtFound *)));
    n = 0;
    for (RtFound *f = rt_found_list; f; f = f->next) {
      // Insertion sort into the part already ordered; the list itself keeps its order.
      size_t j = n++;
      while (j > 0 && listed_before(f, all[j - 1])) {
        all[j] = all[j - 1];
        --j;
      }
      all[j] = f;
    }
    for (size_t k = 0; k < n; ++k) {
      rt_write_str(1, all[k]->path);
      rt_write(1, "\n", 1);
    }
    // Only the array goes: the entries still belong to rt_found_list.
    rt_free(all);
    return 0;
  }
  int32_t status = 0;
  for (; i < argc; ++i) {
    const char *name = argv[i];
    // Builtins, functions and paths are not looked up; a name found again
    // takes a new place.
    if (rt_strchr(name, '/') || rt_find_builtin(name) || rt_find_function(name)) continue;
    // `link` is the pointer that leads to the entry, so the head is unlinked like any other.
    for (RtFound **link = &rt_found_list; *link; link = &(*link)->next) {
      if (rt_strcmp((*link)->name, name) == 0) {
        RtFound *f = *link;
        *link = f->next;
        rt_free(f->name);
        rt_free(f->path);
        rt_free(f);
        // Needed after a removal: if the last entry went, *link is null and the loop's step would
        // read through it.
        break;
      }
    }
    int32_t err;
    char *path = rt_find_command(name, &err);
    if (!path) {
      rt_error("hash: %s: not found", name);
      // A name not found does not stop the others; the status stays 1 even if later ones are
      // found.
      status = 1;
    }
    rt_free(path);
  }
  return status;
}
