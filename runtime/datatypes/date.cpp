// date!: the calendar, make and to, the text form, comparison, date math,
// random dates and the fourteen accessors by path and pick.
#include "datatypes/date.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <string_view>

#include "action_frames.h"
#include "datatypes/core_words.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "datatypes/strout.h"
#include "datatypes/symbol.h"
#include "datatypes/time.h"
#include "errors.h"
#include "families.h"
#include "random.h"
#include "roots.h"
#include "series_ops.h"
#include "datatypes/velbin_record.h"

namespace vel::date {

namespace {

// Floored division and modulo: the calendar runs on into negative years.
inline int64_t fdiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// Floored, not truncated: fdiv(-1, 12) is -1 and fmod_floor(-1, 12) is 11, which is how to_days
// turns month 0 into December of the year before.
inline int64_t fmod_floor(int64_t a, int64_t b) { return a - fdiv(a, b) * b; }

// Day number of 1 March of year y (the day before that is 29 February in
// a leap year).
inline int64_t year_start(int64_t y) { return 365 * y + fdiv(y, 4) - fdiv(y, 100) + fdiv(y, 400); }

// Day numbers count from 1 March of year 0 as day 0; these bound every date from_days accepts and
// anchor the epoch.
const int64_t kMinDays = to_days(YEAR_MIN, 1, 1);
const int64_t kMaxDays = to_days(YEAR_MAX, 12, 31);
const int64_t kEpochDays = to_days(1970, 1, 1);

inline uint32_t keep_bits(uint32_t d) { return d & (ZONE_MASK | TIME_FLAG); }
// A zone counts only when the date has a time; a date alone is read as zone 0.
inline uint32_t zone_in_force(uint32_t d) { return has_time(d) ? zone_of(d) : 0; }

}  // namespace

// Packs four bits of whole hours and two of quarter hours, plus ZONE_SIGN: -5, 30 gives (5 << 2) |
// 2 with the sign, and 0, -30 is negative through its minutes. A zero zone never carries the sign.
uint32_t zone_bits(int32_t hours, int32_t minutes) {
  bool negative = hours < 0 || (hours == 0 && minutes < 0);
  uint32_t h = uint32_t(hours < 0 ? -int64_t(hours) : hours) & 15;
  uint32_t q = (uint32_t(minutes < 0 ? -int64_t(minutes) : minutes) / 15) & 3;
  if (!h && !q) return 0;
  return (h << 2) | q | (negative ? ZONE_SIGN : 0);
}

// --- calendar ------------------------------------------------------------------------

bool leap_year_q(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Returns 0 for a month outside 1..12, so any day check against it fails.
int32_t month_days(int64_t year, int32_t month) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && leap_year_q(year) ? 29 : kDays[month - 1];
}

int64_t to_days(int64_t y, int64_t m, int64_t d) {
  // A month outside 1-12 moves the year, so every (y, m) names a real month.
  y += fdiv(m - 1, 12);
  m = fmod_floor(m - 1, 12) + 1;
  int64_t b = (m + 9) % 12;  // March 0 .. February 11
  int64_t c = y - b / 10;    // January and February count to the year before
  // Months count from March, so February ends the year: for 1 April 2000, b is 1, (306 + 5) / 10
  // adds the 31 days of March, and the day adds 0.
  return year_start(c) + (306 * b + 5) / 10 + (d - 1);
}

bool days_in_range(int64_t days) { return days >= kMinDays && days <= kMaxDays; }

uint32_t from_days(int64_t n, uint32_t bits) {
  if (!days_in_range(n)) fire(ErrId::OVERFLOW);
  // Estimates the March-based year; the two loops then step f until g lies within that year.
  int64_t f = int64_t(std::floor((10000.0 * double(n) + 14780.0) / 3652425.0));
  int64_t g = n - year_start(f);
  while (g < 0) g = n - year_start(--f);
  while (g >= year_start(f + 1) - year_start(f)) g = n - year_start(++f);
  // k runs from March (0) to February (11); k 10 and 11 are January and February of the next
  // calendar year, hence (k + 2) / 12.
  int64_t k = (100 * g + 52) / 3060;
  int64_t year = f + (k + 2) / 12;
  int64_t month = (k + 2) % 12 + 1;
  int64_t day = g - (306 * k + 5) / 10 + 1;
  return (uint32_t(year) << 17) | (uint32_t(month) << 12) | (uint32_t(day) << 7) | (bits & (ZONE_MASK | TIME_FLAG));
}

// 0 is Monday through 6 Sunday; isoweek_start and the weekday setters rely on this Monday base.
int32_t weekday_index(int64_t days) { return int32_t(fmod_floor(days + 2, 7)); }

int32_t yearday(uint32_t d) { return int32_t(to_days(d) - to_days(year_of(d), 1, 1) + 1); }

namespace {

// Weekday of 1 January counted from Sunday (0).
int32_t jan1_from_sunday(int64_t year) { return int32_t(fmod_floor(to_days(year, 1, 1) + 3, 7)); }

// The Monday that starts ISO week 1 of a year.
int64_t isoweek_start(int64_t year) {
  int64_t j = to_days(year, 1, 1);
  int32_t w = weekday_index(j);
  // Backs up to the Monday of 1 January's week, or moves a week on when 1 January falls Friday to
  // Sunday.
  return j - w + (w >= 4 ? 7 : 0);
}

}  // namespace

// Weeks start on Sunday, and week 1 is the part week holding 1 January: with 1 January a Wednesday
// (e 3), days 1 to 4 are week 1, and day 5 gives (5 + 3 - 1) / 7 + 1 = 2.
int32_t week(uint32_t d) {
  int32_t e = jan1_from_sunday(year_of(d));
  int32_t yd = yearday(d);
  return yd <= 7 - e ? 1 : (yd + e - 1) / 7 + 1;
}

int32_t isoweek(uint32_t d) {
  int64_t days = to_days(d);
  int64_t y = year_of(d);
  int64_t start = isoweek_start(y);
  // A day before week 1 belongs to the last ISO week of the year before: 53 when 1 January is a
  // Friday, or a Saturday after a leap year, else 52.
  if (days < start) {
    switch (weekday_index(to_days(y, 1, 1))) {
      case 4: return 53;  // Friday
      case 5: return leap_year_q(y - 1) ? 53 : 52;
      default: return 52;
    }
  }
  if (days < isoweek_start(y + 1)) return int32_t((days - start) / 7 + 1);
  return 1;
}

// Moves whole days of *time, judged by local hours in the zone, into days and keeps the local time
// of day at or above 0. With zone 0, time 90000 gives one day more and 3600; time -3600 gives one
// day less and 82800. *time stays in UTC seconds.
int64_t carry_time(int64_t days, double* time, uint32_t zone) {
  double zh = zone_seconds(zone) / 3600.0;
  double m = std::trunc(std::trunc(*time / 3600.0 + zh) / 24.0);
  // Beyond any representable date (and NaN): refuse before converting.
  if (!(std::fabs(m) < 1e8)) fire(ErrId::OVERFLOW);
  days += int64_t(m);
  *time -= m * 24.0 * 3600.0;
  if (zh * 3600.0 + *time < 0) {
    *time += 86400.0;
    days -= 1;
  }
  return days;
}

// With as_local the time is the clock reading in the date's zone, and the zone is subtracted
// first; otherwise it is UTC seconds already.
void normalize(Cell* d, double time, bool as_local) {
  uint32_t zone = zone_in_force(d->w1);
  if (as_local) time -= zone_seconds(zone);
  int64_t days = carry_time(to_days(d->w1), &time, zone);
  d->w1 = from_days(days, keep_bits(d->w1));
  d->set_f64(time);
}

// Packs the fields unchecked, masking month and day to their bit widths; the seconds are local to
// the zone and stored as UTC, and with no time the zone and seconds are zero.
void make_at(Cell* c, int32_t year, int32_t month, int32_t day, double seconds, int32_t zone_hours,
             int32_t zone_minutes, bool with_time) {
  uint32_t zone = with_time ? zone_bits(zone_hours, zone_minutes) : 0;
  uint32_t w1 = (uint32_t(year) << 17) | ((uint32_t(month) & 15) << 12) | ((uint32_t(day) & 31) << 7) |
                (with_time ? TIME_FLAG | zone : 0);
  c->header = (c->header & ~CELL_TYPE_MASK) | TYPE_DATE;
  c->w1 = w1;
  c->set_f64(with_time ? seconds - zone_seconds(zone) : 0.0);
}

void make_from_parts(Cell* c, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                     int32_t second, int32_t nanoseconds) {
  double t = hour * 3600.0 + minute * 60.0 + second + nanoseconds * 1e-9;
  make_at(c, year, month, day, t, 0, 0, true);
}

namespace {

// Rebuilds year, month and day from a day number and keeps the time and zone, so every setter
// below rolls freely across months and years.
void set_days(Cell* d, int64_t days) { d->w1 = from_days(days, keep_bits(d->w1)); }

}  // namespace

void set_week(Cell* d, int32_t n) { set_days(d, isoweek_start(year_of(d->w1)) + 7 * (int64_t(n) - 1)); }

void set_weekday(Cell* d, int32_t n) {
  int64_t days = to_days(d->w1);
  set_days(d, days - weekday_index(days) + (int64_t(n) - 1));
}

void set_yearday(Cell* d, int32_t n) { set_days(d, to_days(year_of(d->w1), 1, 1) + int64_t(n) - 1); }

// to_days rolls both month and day: month 13 of 2023 is January 2024, and day 31 in month 2 lands
// in March.
void set_month(Cell* d, int64_t m) { set_days(d, to_days(year_of(d->w1), m, day_of(d->w1))); }

// --- accessors -----------------------------------------------------------------------

namespace {

constexpr int FIELD_COUNT = 14;

// Index 0 is padding, so that an index equals the field number used by field and set_field.
constexpr SymId kFieldWords[FIELD_COUNT + 1] = {
    SymId::DATE,    SymId::DATE,    SymId::YEAR,    SymId::MONTH,    SymId::DAY,
    SymId::ZONE,    SymId::TIME,    SymId::HOUR,    SymId::MINUTE,   SymId::SECOND,
    SymId::WEEKDAY, SymId::YEARDAY, SymId::TIMEZONE, SymId::WEEK,   SymId::ISOWEEK,
};

// UTC seconds plus the zone, the clock reading shown; 0 with no time.
double local_time(const Cell& d) { return has_time(d.w1) ? d.f64() + zone_seconds(zone_of(d.w1)) : 0.0; }

}  // namespace

// An integer 1..14 or a word of kFieldWords, compared case-insensitively, gives the field number;
// julian also names yearday (11); anything else gives 0, which callers turn into an error.
int field_index(const Cell& e) {
  if (e.is(TYPE_INTEGER)) return e.i2() >= 1 && e.i2() <= FIELD_COUNT ? e.i2() : 0;
  if (!e.is(TYPE_WORD)) return 0;
  uint32_t s = symbol::resolve(e.w2);
  for (int f = 1; f <= FIELD_COUNT; f++)
    if (s == sym(kFieldWords[f])) return f;
  return s == sym(SymId::JULIAN) ? 11 : 0;
}

Cell field(const Cell& d, int f) {
  uint32_t w = d.w1;
  switch (f) {
    case 1: return cell(w & ~(ZONE_MASK | TIME_FLAG), 0.0);
    case 2: return integer_cell(year_of(w));
    case 3: return integer_cell(month_of(w));
    case 4: return integer_cell(day_of(w));
    case 5:
    // zone (5) and timezone (12) read alike; they differ only when set.
    case 12: return has_time(w) ? time_cell(zone_seconds(zone_of(w))) : none_cell();
    case 6: return has_time(w) ? time_cell(local_time(d)) : none_cell();
    case 7:
    case 8:
    case 9: return time_field(local_time(d), f - 6);
    case 10: return integer_cell(weekday_index(to_days(w)) + 1);
    case 11: return integer_cell(yearday(w));
    case 13: return integer_cell(week(w));
    default: return integer_cell(isoweek(w));
  }
}

namespace {

// A zone written as an integer (hours) or a time.
uint32_t zone_from(const Cell& v) {
  if (v.is(TYPE_INTEGER)) return zone_bits(v.i2() % 16, 0);
  if (!v.is(TYPE_TIME)) fire(ErrId::INVALID_ARG, v);
  // A time! is reduced within 16 hours either way first; NaN is refused.
  double r = std::fmod(v.f64(), 57600.0);
  if (std::isnan(r)) fire(ErrId::INVALID_ARG, v);
  int32_t minutes = int32_t(time_minute(r));
  // Negating the minutes for a negative time lets zone_bits see the sign when the hour part is
  // zero.
  return zone_bits(int32_t(time_hour(r)), r < 0 ? -minutes : minutes);
}

// Writes one accessor of *d.
void set_field(Cell* d, int f, const Cell& v) {
  bool needs_integer = f == 2 || f == 3 || f == 4 || f == 10 || f == 11 || f == 13 || f == 14;
  if (needs_integer && !v.is(TYPE_INTEGER)) fire(ErrId::INVALID_ARG, v);
  int64_t n = v.i2();
  uint32_t w = d->w1;
  switch (f) {
    case 1:
      if (!v.is(TYPE_DATE)) fire(ErrId::INVALID_ARG, v);
      // Replaces only year, month and day; this date's time flag, zone and seconds stay.
      d->w1 = (v.w1 & ~(ZONE_MASK | TIME_FLAG)) | keep_bits(w);
      return;
    // A year change rolls 29 February into 1 March of a non-leap year through to_days.
    case 2: set_days(d, to_days(n, month_of(w), day_of(w))); return;
    case 3: set_month(d, n); return;
    // Day 0 of a month is the last day of the month before, so n is a plain offset: 32 in January
    // is 1 February.
    case 4: set_days(d, to_days(year_of(w), month_of(w), 0) + n); return;
    case 5: {
      double local = local_time(*d);
      // zone keeps the clock reading and moves the instant: 10:00+00:00 set to zone 2 becomes
      // 10:00+02:00.
      d->w1 = (w & ~ZONE_MASK) | zone_from(v) | TIME_FLAG;
      normalize(d, local, true);
      return;
    }
    case 6:
      if (v.is(TYPE_NONE)) {
        d->w1 = w & ~(ZONE_MASK | TIME_FLAG);
        d->set_f64(0.0);
        return;
      }
      if (!v.is(TYPE_TIME)) fire(ErrId::INVALID_ARG, v);
      d->w1 = w | TIME_FLAG;
      normalize(d, v.f64(), true);
      return;
    case 7:
    case 8:
    case 9: {
      // On the local time of day, so that a field keeps its local meaning
      // in any zone.
      double t = time_set_field(local_time(*d), f - 6, v);
      d->w1 = w | TIME_FLAG;
      normalize(d, t, true);
      return;
    }
    case 10: {
      int64_t days = to_days(w);
      set_days(d, days + (n - 1) - weekday_index(days));
      return;
    }
    case 11: set_days(d, to_days(year_of(w), 1, 1) + n - 1); return;
    case 12:
      // timezone keeps the instant: 10:00+00:00 set to 2 becomes 12:00+02:00.
      d->w1 = (w & ~ZONE_MASK) | zone_from(v) | TIME_FLAG;
      normalize(d, d->f64(), false);
      return;
    case 13: {
      int64_t jan1 = to_days(year_of(w), 1, 1);
      // The Sunday starting week n, counted as in week(): with 1 January a Wednesday (e 3), n 2
      // gives 1 January + 4.
      set_days(d, n > 1 ? jan1 + 7 * n - jan1_from_sunday(year_of(w)) - 7 : jan1);
      return;
    }
    default: set_days(d, isoweek_start(year_of(w)) + 7 * (n - 1)); return;
  }
}

}  // namespace

// --- arithmetic ------------------------------------------------------------------------

int64_t to_epoch(const Cell& d) {
  // Seconds since 1 January 1970 UTC, with the time of day rounded to the nearest second.
  double s = double(to_days(d.w1) - kEpochDays) * 86400.0 + std::trunc(d.f64() + 0.5);
  if (!(std::fabs(s) < 9.2e18)) fire(ErrId::OVERFLOW);
  return int64_t(s);
}

Cell difference(const Cell& a, const Cell& b) {
  double days = double(to_days(a.w1) - to_days(b.w1));
  return time_cell(days * 86400.0 + (a.f64() - b.f64()));
}

// Adds or subtracts days (integer!) or seconds (time!), then rebuilds through carry_time and
// from_days; adding a time! gives an untimed date a time. A date minus a date returns the whole
// days between them, the time part carried in the first date's zone; adding two dates fires
// NOT_RELATED.
Status do_math(Cell* base, int op) {
  using enum act::add::Frame;
  Cell d = base[VALUE1];
  const Cell& r = base[VALUE2];
  int64_t days = to_days(d.w1);
  double time = d.f64();
  uint32_t bits = keep_bits(d.w1);
  switch (r.type()) {
    case TYPE_INTEGER:
      days += op == MATH_ADD ? int64_t(r.i2()) : -int64_t(r.i2());
      break;
    case TYPE_TIME:
      time += op == MATH_ADD ? r.f64() : -r.f64();
      bits |= TIME_FLAG;
      break;
    case TYPE_DATE: {
      if (op == MATH_ADD) fire(ErrId::NOT_RELATED, runtime_word(SymId::ADD), datatype_cell(TYPE_DATE));
      int64_t n = days - to_days(r.w1);
      double t = time - r.f64();
      n = carry_time(n, &t, zone_in_force(d.w1));
      base[RESULT] = integer_cell(int32_t(n));
      return Status::OK;
    }
    default:
      fire(ErrId::INVALID_TYPE, datatype_cell(r.type()));
  }
  days = carry_time(days, &time, (bits & TIME_FLAG) ? zone_of(bits) : 0);
  base[RESULT] = cell(from_days(days, bits), time);
  return Status::OK;
}

namespace {

// --- actions -------------------------------------------------------------------------
[[noreturn]] void bad_spec(const Cell& spec) { fire(ErrId::BAD_TO_ARG, datatype_cell(TYPE_DATE), spec); }

// The fields a block value can fill.
enum Field : uint8_t { F_NONE, F_DAY, F_MONTH, F_YEAR, F_HOUR, F_TIME, F_MINUTE, F_SECOND, F_ZONE_H, F_ZONE_T, F_ZONE_M };

// One step of the block reader: kSpecStates maps a state and value class to the next state and the
// field to fill. From state 3, after day month year, an integer starts hour minute second (8, 9,
// 10) and a time! goes to 4; either path then takes a zone as integer hours and minutes, or as a
// time!. A next of -1 refuses the block.
struct Transition {
  int8_t next;
  Field field;
};

// By state and value class (integer!, time!, float!); next -1: refused.
constexpr Transition kSpecStates[14][3] = {
    {{1, F_DAY}, {-1, F_NONE}, {-1, F_NONE}},
    {{2, F_MONTH}, {-1, F_NONE}, {-1, F_NONE}},
    {{3, F_YEAR}, {-1, F_NONE}, {-1, F_NONE}},
    {{8, F_HOUR}, {4, F_TIME}, {-1, F_NONE}},
    {{6, F_ZONE_H}, {5, F_ZONE_T}, {-1, F_NONE}},
    {{-1, F_NONE}, {-1, F_NONE}, {-1, F_NONE}},
    {{7, F_ZONE_M}, {-1, F_NONE}, {-1, F_NONE}},
    {{-1, F_NONE}, {-1, F_NONE}, {-1, F_NONE}},
    {{9, F_MINUTE}, {-1, F_NONE}, {-1, F_NONE}},
    {{10, F_SECOND}, {-1, F_NONE}, {10, F_SECOND}},
    {{12, F_ZONE_H}, {11, F_ZONE_T}, {-1, F_NONE}},
    {{-1, F_NONE}, {-1, F_NONE}, {-1, F_NONE}},
    {{13, F_ZONE_M}, {-1, F_NONE}, {-1, F_NONE}},
    {{-1, F_NONE}, {-1, F_NONE}, {-1, F_NONE}},
};

// [day month year], then a time as hour minute second or a time!, then a
// zone as hours (and minutes) or a time!. to rolls fields over; make
// refuses a field out of its range.
Cell from_block(const Cell& spec, bool checked) {
  Buffer* b = spec.node() ? node_buffer(spec.node()) : nullptr;
  uint32_t len = b ? b->length() : 0;
  // A negative index reads from the head; an index past the end leaves count 0, which is refused
  // below.
  uint32_t index = spec.index() < 0 ? 0 : uint32_t(spec.index());
  uint32_t count = index < len ? len - index : 0;
  int64_t day = 0, month = 0, year = 0, hour = 0, minute = 0, zone_h = 0, zone_m = 0;
  double second = 0.0, time_value = 0.0, zone_time = 0.0;
  bool zone_is_time = false, time_given = false;
  int state = 0;
  for (uint32_t i = 0; i < count; i++) {
    Cell c = node_buffer(spec.node())->cells()[index + i];
    // Classes 0, 1 and 2 are integer!, time! and float!, the columns of kSpecStates; any other
    // type refuses the block.
    int cls = c.is(TYPE_INTEGER) ? 0 : c.is(TYPE_TIME) ? 1 : c.is(TYPE_FLOAT) ? 2 : -1;
    if (cls < 0) bad_spec(spec);
    Transition t = kSpecStates[state][cls];
    if (t.next < 0) bad_spec(spec);
    state = t.next;
    int64_t n = c.is(TYPE_INTEGER) ? c.i2() : 0;
    switch (t.field) {
      case F_DAY: day = n; break;
      case F_MONTH: month = n; break;
      case F_YEAR: year = n; break;
      case F_HOUR: hour = n; break;
      case F_MINUTE: minute = n; break;
      case F_SECOND: second = number_as_float(c); break;
      case F_TIME: time_value = c.f64(), time_given = true; break;
      case F_ZONE_H: zone_h = n; break;
      case F_ZONE_M: zone_m = n; break;
      case F_ZONE_T: zone_time = c.f64(), zone_is_time = true; break;
      case F_NONE: break;
    }
  }
  if (count < 3) bad_spec(spec);
  // Takes the year first as well: [2000 2 1] reads day 2000 and year 1, and the swap gives 1
  // February 2000.
  if (day > 99 && year < day) std::swap(day, year);
  if (zone_is_time) {
    if (!(std::fabs(zone_time) < 86400.0)) bad_spec(spec);
    zone_h = int64_t(time_hour(zone_time));
    zone_m = int64_t(time_minute(zone_time));
    if (zone_time < 0 && zone_h == 0) zone_m = -zone_m;
  }
  // The zone field holds 15 hours at most.
  if (zone_h < -15 || zone_h > 15) bad_spec(spec);
  // The time comes from a time! or from hour, minute and second; beyond 1e13 seconds, or NaN, the
  // block is refused.
  double t = time_given ? time_value : double(hour) * 3600.0 + double(minute) * 60.0 + second;
  if (!(std::fabs(t) < 1e13)) bad_spec(spec);  // NaN too
  // Far outside the calendar either way: refused before any arithmetic.
  constexpr int64_t kFar = 100000000;
  if (year < -kFar || year > kFar || month < -kFar || month > kFar || day < -kFar || day > kFar) bad_spec(spec);
  int64_t y = year + fdiv(month - 1, 12);
  int64_t m = fmod_floor(month - 1, 12) + 1;
  // Adding day to day 0 of the month lets day roll too: [31 2 2023] gives 3 March 2023.
  int64_t days = to_days(y, m, 0) + day;
  if (!days_in_range(days)) bad_spec(spec);
  // Only a block with more than the three date values gets a time, even 00:00.
  Cell d = cell(from_days(days, count > 3 ? TIME_FLAG : 0), 0.0);
  if (!days_in_range(days + int64_t(std::floor(t / 86400.0)))) bad_spec(spec);
  // The zone is not set yet, so the time is placed as UTC here and shifted into its zone below.
  normalize(&d, t, false);
  // make refuses anything that rolled: a day, month, hour or minute not coming back as written,
  // such as [31 2 2023].
  if (checked) {
    bool same_day = year_of(d.w1) == year && month_of(d.w1) == month && day_of(d.w1) == day;
    double st = d.f64();
    bool time_ok;
    if (time_given) {
      time_ok = std::trunc(st / 3600.0) >= 0 && std::trunc(st / 3600.0) <= 23 && time_minute(st) == time_minute(t);
    } else {
      time_ok = time_hour(st) == double(hour) && time_minute(st) == double(minute);
    }
    if (!same_day || !time_ok) bad_spec(spec);
  }
  if (count > 3) {
    d.w1 |= zone_bits(int32_t(zone_h), int32_t(zone_m));
    // The time read so far is the clock reading in the block's zone, so it moves to UTC now.
    normalize(&d, d.f64(), true);
  }
  return d;
}

Status date_make_to(Cell* base, bool checked) {
  using enum act::make::Frame;
  Cell spec = base[SPEC];
  switch (spec.type()) {
    case TYPE_DATE:
      base[RESULT] = spec;
      return Status::OK;
    case TYPE_INTEGER: {
      if (checked) return fail(ErrId::BAD_TO_ARG, datatype_cell(TYPE_DATE), spec);
      int64_t n = spec.i2();
      // to reads an integer as seconds since 1970 UTC; normalize carries a negative remainder back
      // a day, so -1 gives 31 December 1969 at 23:59:59.
      Cell d = cell(from_days(kEpochDays + n / 86400, TIME_FLAG), 0.0);
      normalize(&d, double(n % 86400), false);
      base[RESULT] = d;
      return Status::OK;
    }
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH:
      base[RESULT] = from_block(spec, checked);
      return Status::OK;
    default:
      // Refused specs go back as a status: scripts meet them under try.
      return fail(ErrId::BAD_TO_ARG, datatype_cell(TYPE_DATE), spec);
  }
}

Status date_make(Cell* base) { return date_make_to(base, true); }
Status date_to(Cell* base) { return date_make_to(base, false); }

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

may_gc int32_t date_form(Cell v, NodeId out, const Cell*, int32_t part) {
  uint32_t w = v.w1;
  int32_t year = year_of(w);
  // A negative year is written with '/' separators, so its minus sign does not run into a '-'
  // separator.
  char sep = year < 0 ? '/' : '-';
  char text[48];
  int n = 0;
  // Writes x at text[n], zero-padded to width digits with any sign before them: year 5 at width 4
  // gives 0005.
  auto number = [&](int64_t x, int width) {
    char digits[24];
    int k = 0;
    uint64_t u = uint64_t(x < 0 ? -x : x);
    do {
      digits[k++] = char('0' + u % 10);
      u /= 10;
    } while (u);
    while (k < width) digits[k++] = '0';
    if (x < 0) text[n++] = '-';
    while (k) text[n++] = digits[--k];
  };
  number(day_of(w), 1);
  text[n++] = sep;
  int32_t month = month_of(w);
  // The month's name comes from system/locale/months once the system
  // object has it; start-up forms with the built-in names.
  const Cell* months = system_field(SymId::LOCALE, SymId::MONTHS);
  // locale/months must be a list whose cell at the month's position is a string!, else
  // INVALID_MONTHS fires; only its first three characters are written.
  if (months) {
    if (!is_any_list(months->type())) fire(ErrId::INVALID_MONTHS);
    Buffer* b = node_buffer(months->node());
    uint64_t at = uint64_t(months->index()) + uint64_t(month - 1);
    if (month < 1 || at >= (b->used() >> 4) || !b->cells()[at].is(TYPE_STRING)) fire(ErrId::INVALID_MONTHS);
    Cell name = b->cells()[at];
    uint32_t len = node_buffer(name.node())->length();
    uint32_t start = std::min<uint32_t>(name.index(), len);
    uint32_t count = std::min<uint32_t>(3, len - start);
    // The text gathered so far goes out first, because the name is appended from its own string; n
    // then restarts at 0.
    append_latin1(out, std::string_view(text, size_t(n)));
    append_chars(out, name.node(), start, count);
    part -= n + int32_t(count);
    n = 0;
  } else {
    const char* name = month >= 1 && month <= 12 ? kMonthNames[month - 1] : "???";
    std::memcpy(text + n, name, 3);
    n += 3;
  }
  text[n++] = sep;
  number(year, year >= 0 && year < 100 ? 4 : 1);
  if (has_time(w)) text[n++] = '/';
  append_latin1(out, std::string_view(text, size_t(n)));
  part -= n;
  if (!has_time(w)) return part;
  // Writes the local clock reading, then the zone as +hh:mm or -hh:mm: bits (5 << 2) | 2 with
  // ZONE_SIGN give -05:30; a zero zone writes nothing.
  part = time_format(local_time(v), out, part);
  uint32_t zone = zone_of(w);
  if (!zone) return part;
  n = 0;
  text[n++] = zone & ZONE_SIGN ? '-' : '+';
  number((zone >> 2) & 15, 2);
  text[n++] = ':';
  number((zone & 3) * 15, 2);
  append_latin1(out, std::string_view(text, size_t(n)));
  return part - n;
}

int32_t date_mold(Cell v, NodeId out, uint32_t, const Cell*, int32_t part, int32_t) {
  return date_form(v, out, nullptr, part);
}

// Dates compare as instants: the UTC day and time, so that one moment
// written in two zones is one value.
struct Instant {
  int64_t days;
  double time;
};

Instant instant_of(const Cell& d) {
  double t = d.f64();
  // Moves whole days out of the seconds, so -3600 becomes the day before at 82800; magnitudes of
  // 1e15 or more are left unsplit.
  double shift = std::fabs(t) < 1e15 ? std::floor(t / 86400.0) : 0.0;
  return {to_days(d.w1) + int64_t(shift), t - shift * 86400.0};
}

int32_t date_compare(const Cell* a, const Cell* b, int op) {
  if (!b->is(TYPE_DATE)) return CMP_INCOMPARABLE;
  // CMP_SAME matches the calendar bits and the stored seconds bit for bit, leaving the zone and
  // time flag out.
  if (op == CMP_SAME) {
    uint32_t mask = ~(ZONE_MASK | TIME_FLAG);
    return (a->w1 & mask) == (b->w1 & mask) && a->u64() == b->u64() ? 0 : 1;
  }
  Instant x = instant_of(*a), y = instant_of(*b);
  // Other ops compare instants, with seconds equal under float_almost_equal; ordering goes by day,
  // then by seconds.
  bool equal = x.days == y.days && float_almost_equal(x.time, y.time);
  switch (op) {
    case CMP_EQUAL:
    case CMP_NOT_EQUAL:
    case CMP_STRICT_EQUAL:
    case CMP_FIND:
    case CMP_WORD_MATCH:
    case CMP_WORD_MATCH_CASE:
      return equal ? 0 : 1;
    default:
      if (equal) return 0;
      if (x.days != y.days) return x.days < y.days ? -1 : 1;
      return x.time < y.time ? -1 : 1;
  }
}

template <int OP>
Status date_math(Cell* base) {
  return do_math(base, OP);
}

Status date_random(Cell* base) {
  using enum act::random::Frame;
  Cell d = base[VALUE];
  bool secure = truthy(base[SECURE]);
  // With seed set, the seed is the packed date word plus the whole seconds (0 when not finite or
  // at least 2e9), and unset is returned.
  if (truthy(base[SEED])) {
    double t = d.f64();
    int64_t whole = std::isfinite(t) && std::fabs(t) < 2e9 ? int64_t(t) : 0;
    random::seed(int32_t(uint32_t(d.w1) + uint32_t(whole)));
    base[RESULT] = unset_cell();
    return Status::OK;
  }
  int64_t days = to_days(d.w1);
  // The day number, clamped to int32, is the bound; the drawn number minus one becomes the new day
  // number, and a bound of 0 gives day 0.
  int32_t limit = days > INT32_MAX ? INT32_MAX : days < INT32_MIN ? INT32_MIN : int32_t(days);
  int32_t n = limit == 0 ? 1 : random::int_uniform(limit, secure);
  d.w1 = from_days(int64_t(n) - 1, keep_bits(d.w1));
  if (has_time(d.w1)) {
    int32_t raw = secure ? random::secure_next() : random::next();
    d.w1 = (d.w1 & ~ZONE_MASK) | (uint32_t(raw) & ZONE_MASK);
    double r;
    if (secure) {
      double first = random::secure_next(), second = random::secure_next();
      r = (first / 2147483647.0 + second) / (2147483648.0 / 3600.0);
    } else {
      r = double(random::next()) / 2147483647.0 * 3600.0;
    }
    // r lies about 0..3600, and its whole part times 24 is the local time, so times come in
    // 24-second steps: r 1800.7 gives 43200, noon.
    normalize(&d, std::floor(r) / 3600.0 * 24.0 * 3600.0, true);
  }
  base[RESULT] = d;
  return Status::OK;
}

Status date_pick(Cell* base) {
  using enum act::pick::Frame;
  int f = field_index(base[INDEX]);
  if (!f) fire(ErrId::OUT_OF_RANGE, base[INDEX]);
  base[RESULT] = field(base[SERIES], f);
  return Status::OK;
}

may_gc Cell date_eval_path(const Cell& value, const Cell& selector, const Cell* set_value, const PathStep& step) {
  int f = field_index(selector);
  if (!f) fire(ErrId::INVALID_PATH, step.path ? *step.path : none_cell(), selector);
  // Without set_value the path reads the field; with it, a copy of the date is changed,
  // store_scalar_back writes it back where the path took it from, and the new value is returned.
  if (!set_value) return field(value, f);
  RootedCell v(*set_value);
  Cell d = value;
  set_field(&d, f, *v);
  store_scalar_back(d, step);
  return *v;
}

}  // namespace

}  // namespace vel::date

namespace vel {

namespace {

// VELBIN: the packed date word, then (compact) the time only when the date
// has one, the tag's variant saying so; fixed, the time's words always.
void date_write_record(velbin::Writer& w, const Cell& c) {
  if (w.compact()) {
    bool timed = c.w1 & date::TIME_FLAG;
    w.tag(TYPE_DATE, timed);
    w.word(c.w1);
    if (timed) w.le64(c.u64());
  } else {
    w.head(c);
    w.word(c.w1);
    // Writes w3 and then w2, the order date_read_record reads as the high and then the low half.
    w.word(c.w3);
    w.word(c.w2);
  }
}

may_gc void date_read_record(velbin::Reader& r, NodeId into, const velbin::RecordHead& h) {
  size_t at = r.pos();
  Cell c = make_cell(TYPE_DATE);
  c.w1 = r.word();
  bool timed = c.w1 & date::TIME_FLAG;
  if (!r.compact()) {
    uint32_t hi = r.word();
    uint32_t lo = r.word();
    c.set_u64(uint64_t(lo) | uint64_t(hi) << 32);
  } else if (timed) {
    c.set_u64(r.le64());
  }
  // A real calendar day; a time of day within its local day, or neither
  // time nor zone.
  int32_t month = date::month_of(c.w1), day = date::day_of(c.w1);
  // A compact record's variant must also agree with TIME_FLAG.
  bool ok = (!r.compact() || h.variant == timed) && month >= 1 && month <= 12 && day >= 1 &&
            day <= date::month_days(date::year_of(c.w1), month);
  double local = c.f64() + date::zone_seconds(date::zone_of(c.w1));
  // A timed date needs its local seconds in 0..86400; an untimed one needs zone 0 and all-zero
  // time bits.
  if (timed) ok = ok && local >= 0.0 && local < 86400.0;
  else ok = ok && date::zone_of(c.w1) == 0 && c.u64() == 0;
  if (!ok) r.bad(at);
  r.append(into, c, h.new_line);
}

}  // namespace

void register_type_DATE() {
  using namespace date;
  TypeBuilder(TYPE_DATE)
      .velbin(date_write_record, date_read_record)
      .action(ACT_MAKE, date_make)
      .action(ACT_RANDOM, date_random)
      .action(ACT_TO, date_to)
      .form(date_form)
      .mold(date_mold)
      .eval_path(date_eval_path)
      .compare(date_compare)
      .action(ACT_ADD, date_math<MATH_ADD>)
      .action(ACT_SUBTRACT, date_math<MATH_SUBTRACT>)
      .action(ACT_PICK, date_pick)
      .done();
}

}  // namespace vel
