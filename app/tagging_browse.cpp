// The tagging browse: one list driver step per pass of the main loop, and the browse's answer to
// each request (tagging_browse.h says what a browse is).
#include "app/tagging_browse.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "app/frame.h"
#include "app/procedures.h"
#include "engine/errors.h"
#include "engine/queue.h"
#include "engine/statements.h"
#include "platform/console.h"
#include "screen/accept.h"
#include "screen/keycodes.h"
#include "screen/list_driver.h"
#include "screen/window.h"
#include "values/descriptor.h"

namespace tolveca {
namespace {

namespace fld = browse_field;

constexpr std::string_view kTagKey = "_Long";  // TAG_QUEUE's order
constexpr char kTagMark = char(251);
constexpr int32_t kLastRecordPointer = 0x7FFFFFFF;

constexpr std::string_view kNoRecordsTitle = "No Records Exist";
constexpr std::string_view kNoRecordsLine = "Insert New Records or Exit";
constexpr uint8_t kInsertOrExit = 2;

// Told to the operator when TAG_QUEUE could not take another number (it holds at most 65535).
constexpr std::string_view kTagsRefused1 = "Not every record could be tagged:";
constexpr std::string_view kTagsRefused2 = "at most 65535 records can be tagged at once";

enum class ShowFilter : uint8_t { kAll = 0, kTagged = 1, kUntagged = 2 };
enum class PassMode : uint8_t { kNone = 0, kRefresh = 1, kUntagAll = 2, kReverse = 3, kTagAll = 4 };

// The show filter's states: the button's text while the filter is on, and the buttons the filter
// disables (the table of the filter's states).
struct FilterState {
  std::string_view label;
  int disabled[2];
};
constexpr FilterState kFilterStates[3] = {
    {kShowTaggedLabel, {0, 0}},
    {kShowUntaggedLabel, {fld::kRevTags, fld::kTagAll}},
    {kShowAllLabel, {fld::kRevTags, fld::kUntagAll}},
};

// --- TAG_QUEUE

bool tagged(int32_t number) {
  TAG_QUEUE_ENTRY.Long_ = number;
  return GET(TAG_QUEUE, kTagKey) == 0;
}

class Browse {
 public:
  explicit Browse(const TaggingBrowseRow& row) : row_(row), frame_(start_globals(row)) {}
  void run();

 private:
  // Start, step 1, up to saving CURRENT_PROCEDURE (which the frame does): the name it sets.
  static std::string_view start_globals(const TaggingBrowseRow& row);

  // --- the requests
  void fill_line();
  void filter();
  void go_first();
  void go_last();
  void event();
  void empty_list();

  // --- the events
  void list_key();
  void call_form(uint16_t last_key);
  void toggle();
  void untag_all();
  void tag_all();
  void reverse_tags();
  void show_filter();
  void saved_sets();
  void leave(bool selected);

  // --- pieces
  void tag_pass(PassMode mode);
  void add_tag(int32_t number);
  void add_members();
  void remove_members();
  void load_members();
  void apply_select_rule();
  void apply_filter_rule();
  void set_filter(ShowFilter f);
  void report_refused_tags();
  void clear_record(int fill) { clear(row_.record, row_.declaration, fill); }
  bool highlighted_present() { return !POSITION(*row_.list_key).empty(); }
  void read_previous() { PREVIOUS(*row_.file); }

  const TaggingBrowseRow& row_;
  ProcedureFrame frame_;
  uint8_t select_mode_ = 0;
  ShowFilter filter_ = ShowFilter::kAll;
  bool buttons_off_ = false;
  bool list_started_ = false;
  bool leaving_ = false;
  bool tags_refused_ = false;
};

std::string_view Browse::start_globals(const TaggingBrowseRow& row) {
  std::memset(row.display->entry_buffer, ' ', row.display->entry_size);
  FREE(TAG_QUEUE);
  CURRENT_USE_FILE = row.use_file;
  CURRENT_SET = 0;
  FLAG_ACTION = 0;
  SHOW_LABEL = kShowTaggedLabel;
  return row.name;
}

void Browse::run() {
  select_mode_ = SELECT_MODE;
  frame_.own_window(build_tagging_browse_window(row_));
  frame_.own_queue(row_.display);
  frame_.on_leave([this] {
    SELECT_MODE = select_mode_;
    if (list_started_) list_end();
    CURRENT_SET = 0;
    FLAG_ACTION = 0;
    FREE(TAG_QUEUE);
  });
  for (FileDescriptor* f : row_.files) OPEN_FILE(*f);
  FREE(*row_.display);
  if (KEYCODE() == key::kShiftEnter && select_mode_ == 0) select_mode_ = 1;

  frame_.open_window();
  std::memset(row_.display->entry_buffer, ' ', row_.display->entry_size);
  std::memcpy(row_.display->entry_buffer, row_.header.data(),
              std::min<size_t>(row_.header.size(), row_.display->entry_size));
  ADD(*row_.display);
  std::memset(row_.display->entry_buffer, ' ', row_.display->entry_size);
  ADD(*row_.display);
  list_start(fld::kList, 0);
  list_started_ = true;
  DISPLAY();
  list_set_direction(0);

  while (!leaving_) {
    apply_select_rule();
    uint8_t request = list_step(*row_.file, *row_.display, *row_.list_key);
    LIST_ROW = uint8_t(FIELD_ROW(fld::kList));
    LIST_ROWS = uint8_t(FIELD_HEIGHT(fld::kList));
    LIST_COL = uint8_t(FIELD_COL(fld::kList));
    LIST_CHOICE = uint8_t(CHOICE(fld::kList));
    switch (request) {
      case list_request::kFillLine: fill_line(); break;
      case list_request::kEvent: event(); break;
      case list_request::kEmpty: empty_list(); break;
      case list_request::kFilter: filter(); break;
      case list_request::kGoFirst: go_first(); break;
      case list_request::kGoLast: go_last(); break;
      case list_request::kToggle: toggle(); break;
      default: break;  // 0, 7, 8: nothing
    }
    report_refused_tags();
  }
}

// In select mode Select works and the tagging buttons do not; otherwise Select does not.
void Browse::apply_select_rule() {
  if (select_mode_ != 0) {
    ENABLE(fld::kSelect, fld::kSelect);
    DISABLE(fld::kTag, fld::kFlags);
  } else {
    DISABLE(fld::kSelect, fld::kSelect);
  }
}

// The buttons that the show filter in force disables.
void Browse::apply_filter_rule() {
  for (int f : kFilterStates[size_t(filter_)].disabled)
    if (f != 0) DISABLE(f, f);
}

void Browse::set_filter(ShowFilter f) {
  filter_ = f;
  SHOW_LABEL = f == ShowFilter::kAll ? kShowTaggedLabel : f == ShowFilter::kTagged ? kShowUntaggedLabel
                                                                                  : kShowAllLabel;
}

// --- requests

void Browse::fill_line() {
  TAG_MARK = tagged(row_.number()) ? std::string_view(&kTagMark, 1) : std::string_view(" ");
  row_.format_line();
}

void Browse::filter() {
  if (buttons_off_) {
    ENABLE(fld::kChange, fld::kDelete);
    buttons_off_ = false;
  }
  if (filter_ == ShowFilter::kAll) return;
  bool is_tagged = tagged(row_.number());
  if (is_tagged != (filter_ == ShowFilter::kTagged)) GET(*row_.file, 0);
}

void Browse::go_first() {
  clear_record(-1);
  SET(*row_.list_key, *row_.list_key);
}

void Browse::go_last() {
  clear_record(1);
  SET(*row_.list_key, *row_.list_key, kLastRecordPointer);
}

void Browse::event() {
  int field = FIELD();
  if (field == 0 && KEYCODE() == key::kNone && platform::console().closed()) {
    leave(false);  // the operator has gone
    return;
  }
  // The buttons that act on the highlighted record do nothing when it has gone meanwhile: the
  // driver's next step takes its line off the page.
  bool acts_on_highlighted = field == fld::kChange || field == fld::kDelete || field == fld::kSelect ||
                             field == fld::kTag;
  if (acts_on_highlighted && !highlighted_present()) {
    SELECT(fld::kList);
    return;
  }
  switch (field) {
    case fld::kList: list_key(); break;
    case fld::kInsert:
      clear_record(0);
      call_form(key::kIns);
      SELECT(fld::kList);
      break;
    case fld::kChange:
      call_form(key::kEnter);
      SELECT(fld::kList);
      break;
    case fld::kDelete:
      call_form(key::kDel);
      SELECT(fld::kList);
      break;
    case fld::kSelect: leave(true); break;
    case fld::kExit:
      clear_record(0);
      select_mode_ = 0;
      leave(false);
      break;
    case fld::kTag: toggle(); break;
    case fld::kUntagAll: untag_all(); break;
    case fld::kTagAll: tag_all(); break;
    case fld::kRevTags: reverse_tags(); break;
    case fld::kShowFilter: show_filter(); break;
    case fld::kFlags: saved_sets(); break;
    default: break;  // the name entry, or nothing completed
  }
}

// Keys on the list that the driver hands over.
void Browse::list_key() {
  switch (KEYCODE()) {
    case key::kIns:
      clear_record(0);
      row_.form();
      break;
    case key::kDel: row_.form(); break;
    case key::kEnter:
    case key::kMouseDouble:
      if (select_mode_ != 0) {
        leave(true);
        return;
      }
      row_.form();
      break;
    case key::kCtrlEnter:
      // Where Enter selects, Ctrl+Enter changes.
      if (select_mode_ != 0) call_form(key::kEnter);
      break;
    default: return;
  }
  SETKEYCODE(key::kNone);
  SELECT(fld::kList);
}

void Browse::call_form(uint16_t last_key) {
  SETKEYCODE(last_key);
  row_.form();
}

void Browse::leave(bool selected) {
  if (selected && select_mode_ == 0) select_mode_ = 1;
  leaving_ = true;
}

void Browse::toggle() {
  int32_t number = row_.number();
  if (tagged(number)) DELETE(TAG_QUEUE);
  else add_tag(number);
  ENABLE(fld::kTagAll, fld::kTagAll);
  if (RECORDS(TAG_QUEUE) != 0) ENABLE(fld::kUntagAll, fld::kUntagAll);
  else DISABLE(fld::kUntagAll, fld::kUntagAll);
  ENABLE(fld::kRevTags, fld::kRevTags);
  apply_filter_rule();
  SELECT(fld::kList);
}

void Browse::untag_all() {
  if (RECORDS(TAG_QUEUE) != 0) tag_pass(PassMode::kUntagAll);
  if (filter_ == ShowFilter::kTagged) set_filter(ShowFilter::kAll);
  DISPLAY(fld::kShowFilter, fld::kShowFilter);
  ENABLE(fld::kTagAll, fld::kTagAll);
  DISABLE(fld::kUntagAll, fld::kUntagAll);
  ENABLE(fld::kRevTags, fld::kRevTags);
  apply_filter_rule();
  SELECT(fld::kList);
  read_previous();
}

void Browse::tag_all() {
  tag_pass(PassMode::kTagAll);
  if (filter_ == ShowFilter::kUntagged) set_filter(ShowFilter::kAll);
  DISPLAY(fld::kShowFilter, fld::kShowFilter);
  DISABLE(fld::kTagAll, fld::kTagAll);
  ENABLE(fld::kUntagAll, fld::kUntagAll);
  ENABLE(fld::kRevTags, fld::kRevTags);
  apply_filter_rule();
  SELECT(fld::kList);
  read_previous();
  PRESSKEY(key::kDown);
}

void Browse::reverse_tags() {
  tag_pass(PassMode::kReverse);
  ENABLE(fld::kTagAll, fld::kTagAll);
  ENABLE(fld::kUntagAll, fld::kUntagAll);
  apply_filter_rule();
  DISPLAY(fld::kShowFilter, fld::kShowFilter);
  SELECT(fld::kList);
  read_previous();
}

// The button names the filter it selects; "tagged" with nothing tagged stays at all.
void Browse::show_filter() {
  if (SHOW_LABEL == kShowAllLabel) set_filter(ShowFilter::kAll);
  else if (SHOW_LABEL == kShowTaggedLabel) set_filter(RECORDS(TAG_QUEUE) != 0 ? ShowFilter::kTagged : ShowFilter::kAll);
  else if (SHOW_LABEL == kShowUntaggedLabel) set_filter(ShowFilter::kUntagged);
  tag_pass(PassMode::kRefresh);
  list_refresh(kListRefreshFromFirst);
  DISPLAY(fld::kShowFilter, fld::kShowFilter);
  ENABLE(fld::kUntagAll, fld::kRevTags);
  apply_filter_rule();
  SELECT(fld::kList);
  read_previous();
}

// Every record of the file once, in list order, with the processing window showing. The pass
// reads TAG_QUEUE (in _Long order) into a sorted array before it, looks each record up there, and
// writes the changed tags back once after it, in _Long order: a record costs one look-up in a table
// indexed by record number (a binary search of plain numbers when the numbers are too far apart for
// a table) instead of a queue search, and the records it tags are marked in a bit table read back in
// order, with the outcome of adding and deleting the queue's entries record by record (numbers
// beyond what the queue can hold are refused alike).
void Browse::tag_pass(PassMode mode) {
  if (mode == PassMode::kNone) return;
  const bool reverse = mode == PassMode::kReverse, tag_all = mode == PassMode::kTagAll;
  if (mode == PassMode::kUntagAll || tag_all) FREE(TAG_QUEUE);
  std::vector<int32_t> before;  // the tags at the start, ascending
  uint32_t count = RECORDS(TAG_QUEUE);
  before.reserve(count);
  for (uint32_t i = 1; i <= count && GET(TAG_QUEUE, uint16_t(i)) == 0; ++i) before.push_back(TAG_QUEUE_ENTRY.Long_);
  std::vector<uint8_t> untagged(before.size(), 0);  // by the pass
  // The numbers the pass tags: from 0 to kTableLimit as bits, the others apart.
  constexpr int32_t kTableLimit = 8 << 20;
  std::vector<uint64_t> added_bits;
  std::vector<int32_t> added_apart;
  size_t tags = before.size();
  // Where each tagged number first stands in `before`, by number.
  constexpr uint32_t kNotTagged = ~uint32_t(0);
  std::vector<uint32_t> first_at;
  if (!before.empty() && before.front() >= 0 && before.back() < kTableLimit) {
    first_at.assign(size_t(before.back()) + 1, kNotTagged);
    for (size_t i = before.size(); i-- > 0;) first_at[size_t(before[i])] = uint32_t(i);
  }
  auto find_tag = [&](int32_t number) -> size_t {
    if (!first_at.empty()) {
      if (number < 0 || size_t(number) >= first_at.size() || first_at[size_t(number)] == kNotTagged)
        return before.size();
      return first_at[size_t(number)];
    }
    auto it = std::lower_bound(before.begin(), before.end(), number);
    return it != before.end() && *it == number ? size_t(it - before.begin()) : before.size();
  };

  ScreenObject* window = PROCESS_WINDOW;
  if (window != nullptr) {
    OPEN(window);
    process_pass_begins();
  }
  std::string noted = POSITION(*row_.list_key);
  clear_record(-1);
  SET(*row_.list_key, *row_.list_key);
  while (NEXT(*row_.file) == 0) {
    if (window != nullptr) PROCESS_STEP();
    int32_t number = row_.number();
    size_t at = before.empty() ? 0 : find_tag(number);
    if (at != before.size() && untagged[at] != 0) at = before.size();
    bool is_tagged = at != before.size();
    if (filter_ != ShowFilter::kAll && is_tagged != (filter_ == ShowFilter::kTagged)) continue;
    if (reverse && is_tagged) {
      untagged[at] = 1;
      --tags;
    } else if ((reverse || tag_all) && !is_tagged) {
      if (tags < kQueueMaxEntries) {
        if (number < 0 || number >= kTableLimit) {
          added_apart.push_back(number);
        } else {
          const size_t word = size_t(number) / 64;
          if (word >= added_bits.size()) added_bits.resize(word * 2 + 16, 0);
          added_bits[word] |= uint64_t(1) << (number % 64);
        }
        ++tags;
      } else {
        tags_refused_ = true;
      }
    }
  }
  if (window != nullptr) CLOSE(window);

  if (reverse || tag_all) {
    std::vector<int32_t> added;  // ascending
    added.reserve(tags);
    std::sort(added_apart.begin(), added_apart.end());
    auto above = std::lower_bound(added_apart.begin(), added_apart.end(), 0);
    added.insert(added.end(), added_apart.begin(), above);
    for (size_t w = 0; w < added_bits.size(); ++w)
      for (uint64_t bits = added_bits[w]; bits != 0; bits &= bits - 1)
        added.push_back(int32_t(w * 64 + size_t(__builtin_ctzll(bits))));
    added.insert(added.end(), above, added_apart.end());
    FREE(TAG_QUEUE);
    TAG_QUEUE_ENTRY.Date_ = 0;
    size_t a = 0;
    for (size_t b = 0; b <= before.size(); ++b) {
      bool last = b == before.size();
      for (; a < added.size() && (last || added[a] < before[b]); ++a) {
        TAG_QUEUE_ENTRY.Long_ = added[a];
        ADD(TAG_QUEUE);
      }
      if (last) break;
      if (untagged[b] != 0) continue;
      TAG_QUEUE_ENTRY.Long_ = before[b];
      ADD(TAG_QUEUE);
    }
  }
  report_refused_tags();
  SELECT(fld::kList);
  if (!noted.empty()) {
    noted.resize(255, ' ');
    RESET(*row_.list_key, noted);
    NEXT(*row_.file);
    SET(*row_.list_key, *row_.list_key);
  }
  list_refresh(kListRefreshFromFirst);
}

void Browse::add_tag(int32_t number) {
  TAG_QUEUE_ENTRY.Long_ = number;
  if (ADD(TAG_QUEUE, kTagKey) != 0) tags_refused_ = true;
}

void Browse::report_refused_tags() {
  if (!tags_refused_) return;
  tags_refused_ = false;
  set_message_lines(kTagsRefused1, kTagsRefused2, "");
  SHOW_MESSAGE();
}

// Empty list: every record tagged under the untagged filter falls back to all; otherwise ask.
void Browse::empty_list() {
  clear_record(0);
  if (filter_ == ShowFilter::kUntagged) {
    set_filter(ShowFilter::kAll);
    DISABLE(fld::kTagAll, fld::kTagAll);
    ENABLE(fld::kUntagAll, fld::kUntagAll);
    ENABLE(fld::kRevTags, fld::kRevTags);
    DISPLAY(fld::kShowFilter, fld::kShowFilter);
    DISPLAY(fld::kList, fld::kList);
    SELECT(fld::kList);
    read_previous();
    return;
  }
  DISPLAY();
  DISABLE(fld::kChange, fld::kDelete);
  buttons_off_ = true;
  // Nothing that the list could show: records with a blank name are stored but never listed.
  bool nothing_listable = RECORDS(*row_.list_key) == 0;
  if (QUESTION_BOX(kNoRecordsTitle, kNoRecordsLine, "", 1, kInsertOrExit) == 0) {
    leave(false);
    return;
  }
  if (nothing_listable) {
    call_form(key::kIns);
    if (!highlighted_present()) {
      leave(false);
      return;
    }
    ENABLE(fld::kChange, fld::kDelete);
    buttons_off_ = false;
  } else {
    SELECT(fld::kInsert);
    call_form(key::kIns);
    leave(false);
  }
}

// --- saved tag sets

void Browse::saved_sets() {
  FLAG_ACTION = 0;
  FLAG_BRW();
  switch (FLAG_ACTION) {
    case 1: add_members(); break;
    case 2:
      remove_members();
      add_members();
      break;
    case 3: remove_members(); break;
    case 6:
      FREE(TAG_QUEUE);
      load_members();
      break;
    case 7:
      add_members();
      FREE(TAG_QUEUE);
      load_members();
      remove_members();
      add_members();
      break;
    default: break;
  }
  if (RECORDS(TAG_QUEUE) != 0) ENABLE(fld::kUntagAll, fld::kUntagAll);
  apply_filter_rule();
  SELECT(fld::kList);
  list_refresh(kListRefreshFromBuffer);
}

// Each tag as a member of CURRENT_SET; a number the set already holds is refused by its key.
void Browse::add_members() {
  uint32_t count = RECORDS(TAG_QUEUE);
  for (uint32_t i = 1; i <= count; ++i) {
    if (GET(TAG_QUEUE, uint16_t(i)) != 0) break;
    FLAG_ITEMS.FGH_SYS_ID = CURRENT_SET;
    FLAG_ITEMS.Long_ = TAG_QUEUE_ENTRY.Long_;
    ADD(FLAG_ITEMS_FILE);
  }
  clear_error();
}

void Browse::remove_members() {
  FLAG_ITEMS.FGH_SYS_ID = CURRENT_SET;
  SET(FGI_K_FGH, FGI_K_FGH);
  while (NEXT(FLAG_ITEMS_FILE) == 0 && FLAG_ITEMS.FGH_SYS_ID == CURRENT_SET) {
    if (DELETE(FLAG_ITEMS_FILE) != 0) break;
  }
  clear_error();
}

void Browse::load_members() {
  FLAG_ITEMS.FGH_SYS_ID = CURRENT_SET;
  SET(FGI_K_FGH, FGI_K_FGH);
  while (NEXT(FLAG_ITEMS_FILE) == 0 && FLAG_ITEMS.FGH_SYS_ID == CURRENT_SET) {
    if (!tagged(FLAG_ITEMS.Long_)) add_tag(FLAG_ITEMS.Long_);
  }
  clear_error();
}

}  // namespace

void run_tagging_browse(const TaggingBrowseRow& row) {
  Browse browse(row);
  browse.run();
}

}  // namespace tolveca
