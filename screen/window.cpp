// OPEN, CLOSE, DISPLAY, ENABLE, DISABLE and SETSTRING over the stack of open windows.
#include "screen/window.h"

#include <algorithm>
#include <memory>

#include "screen/colour_table.h"
#include "screen/picture.h"
#include "screen/screen_errors.h"
#include "screen/window_internal.h"

namespace tolveca {

using platform::console;

namespace {

namespace el = tolveca::element;
namespace opt = tolveca::option;
namespace rep = tolveca::repeat_option;
namespace at = tolveca::attribute;

// Turns a parsed structure into a window on the console and keeps the open windows in a stack
// whose last entry is the current one. OPEN reads the header options, saves the screen under the
// window, lets Opener walk the remaining elements, and pushes the window once it is drawn. Closing
// runs in reverse order, because each window holds the screen contents it covered. DISPLAY,
// ENABLE, DISABLE and FIELDS act on the top window, while CLOSE and SETSTRING find theirs by
// handle. The activate and deactivate hooks run as windows gain and lose the top place.
std::vector<std::unique_ptr<Window>> g_stack;
WindowHooks g_hooks;
bool g_graphics = false;

// Alert ranges beyond this many are dropped silently while the header is read.
constexpr size_t kMaxAlertRanges = 16;
constexpr size_t kMaxWindowName = 20;

// Does not return, because the stop it calls ends the program. OPEN depends on this: it
// dereferences the handle right after the null test.
void invalid_structure() { screen_fatal_stop(kScreenErrorStructure, kInvalidStructureText); }

// Colour slots from a run of attributes: successive 8A fill slots 0 to 4, anything else in between
// restarts at slot 0; 86 keeps the screen's attribute in every slot.
void colour_attribute_code(ColourSlots& c, const Attribute& a, int& next_slot, bool& after_colour) {
  // Example: 8A 1F, 8A 2F fill slots 0 and 1; if a USE and then 8A 70 follow, slot 0 is
  // overwritten with 70. The counter runs on past 4, so a sixth colour in one run is ignored
  // rather than wrapping.
  if (a.code == at::kColour) {
    if (!after_colour) next_slot = 0;
    if (next_slot < 5) {
      c.colour[next_slot] = a.operands[0];
      c.mode[next_slot] = kColourGiven;
    }
    ++next_slot;
    after_colour = true;
    return;
  }
  after_colour = false;
  // Overrides the mode of slots that were already given a colour; a colour attribute after it
  // makes its own slot a given one again.
  if (a.code == at::kKeep)
    for (uint8_t& m : c.mode) m = kColourKeep;
}

ColourSlots colours_of(const Element& e) {
  ColourSlots c;
  int next = 0;
  bool after = false;
  for (const Attribute& a : e.attributes) colour_attribute_code(c, a, next, after);
  return c;
}

void deactivate(Window* w) {
  if (w != nullptr && g_hooks.deactivate != nullptr) g_hooks.deactivate(*w);
}
void activate(Window* w) {
  if (w != nullptr && g_hooks.activate != nullptr) g_hooks.activate(*w);
}

// Each position takes five operand bytes: a four-byte variable reference, then a type code whose
// top bit is masked off. ok is cleared on failure but not set on success, so one flag can cover
// both the row and the column.
int read_variable_position(const ScreenObject& s, std::span<const uint8_t> ops, size_t at_byte, bool* ok) {
  void* v = structure_variable(s, read_u32(ops.data() + at_byte));
  TypeCode code = static_cast<TypeCode>(ops[at_byte + 4] & 0x7F);
  if (v == nullptr || fixed_size(code) == 0) {
    *ok = false;
    return 0;
  }
  return static_cast<int>(read_number(v, scalar(code)));
}

// The interpreter of one OPEN.
struct Opener {
  Opener(Window& window, const ScreenObject& structure, int extra) : w(window), s(structure), extra_rows(extra) {}
  Window& w;
  const ScreenObject& s;
  int extra_rows = 0;  // lines added by stretching
  // Cursor relative to the window, counted from 1. ROW and COL move it, and it keeps its value
  // from element to element.
  int row = 1, col = 1;
  // Prompt waiting for its field: prompt() fills it and make_field() takes it and clears it.
  FieldPrompt pending;
  struct Group {
    uint8_t code;
    int index;  // REPEAT: descriptor index; OPTION: field index in the window (-1 for a menu)
  };
  std::vector<Group> groups;
  uint16_t option_groups = 0;

  // Offsets of the copies of a constant element inside the open REPEAT groups (one when none).
  // Copies beyond kMaxCopies lie past any screen (every step is at least 1) and are not made.
  static constexpr size_t kMaxCopies = 4096;
  // Expands the open REPEAT groups from the outermost inwards, so the innermost varies fastest,
  // and across before down. Example: 2 down, 3 across with steps 1 and 5 gives (0,0), (0,5),
  // (0,10), (1,0), (1,5), (1,10). field() numbers its copies in this order, so the order also
  // decides which array element a copy uses. A count of 0 down or across gives an empty list, and
  // nothing is drawn or created.
  std::vector<std::pair<int, int>> copies() const {
    std::vector<std::pair<int, int>> out{{0, 0}};
    for (const Group& g : groups) {
      if (g.code != el::kRepeat) continue;
      const RepeatDescriptor& r = w.repeats[size_t(g.index)];
      std::vector<std::pair<int, int>> next;
      for (auto [dr, dc] : out)
        for (int i = 0; i < r.down; ++i)
          for (int j = 0; j < r.across && next.size() < kMaxCopies; ++j)
            next.push_back({dr + i * r.row_step, dc + j * r.col_step});
      out.swap(next);
    }
    return out;
  }

  int innermost_repeat() const {
    for (auto it = groups.rbegin(); it != groups.rend(); ++it)
      if (it->code == el::kRepeat) return it->index;
    return -1;
  }
  // Looks past menu and REPEAT groups to the nearest OPTION. The pointer goes into w.fields, so it
  // must not be used after that vector grows.
  Field* open_option() {
    for (auto it = groups.rbegin(); it != groups.rend(); ++it)
      if (it->code == el::kOption) return it->index >= 0 ? &w.fields[size_t(it->index)] : nullptr;
    return nullptr;
  }

  // Both numberings start at 1: in a window whose top is 5, row 1 is screen row 5.
  int screen_row(int r) const { return w.top + r - 1; }
  int screen_col(int c) const { return w.left + c - 1; }

  // Fills a rectangle at the cursor, once per copy. The first colour attribute decides the colour;
  // later ones are ignored. With 86 the cells come from the saved screen instead, which requires
  // save_area to have run before the elements are interpreted.
  void paint(const Element& e) {
    int rows = e.operands[0], cols = e.operands[1];
    bool hole = false;
    ColourSlots c;
    for (const Attribute& a : e.attributes) {
      if (a.code == at::kKeep) hole = true;
      if (a.code == at::kColour && c.mode[0] == 0) {
        c.colour[0] = a.operands[0];
        c.mode[0] = kColourGiven;
      }
    }
    platform::Console& con = console();
    uint8_t attr = slot_attribute(w, c, kSlotNormal, 0x07);
    int screen_rows = con.rows(), screen_cols = con.cols();
    for (auto [dr, dc] : copies())
      for (int r = 0; r < rows; ++r)
        for (int k = 0; k < cols; ++k) {
          int sr = screen_row(row + dr + r), sc = screen_col(col + dc + k);
          // Clips cell by cell, since a window or a copy may reach past the screen edge. put_cell
          // counts from 0, hence the -1 on both coordinates below.
          if (sr < 1 || sc < 1 || sr > screen_rows || sc > screen_cols) continue;
          if (hole) {
            platform::Cell under = window_detail::saved_cell(w, sr, sc);
            con.put_cell(sr - 1, sc - 1, under.ch, under.attr);
          } else {
            con.put_cell(sr - 1, sc - 1, ' ', attr);
          }
        }
  }

  void string(const Element& e) {
    std::string_view text = structure_text(s, read_u32(e.operands.data() + 1), e.operands[0]);
    ColourSlots c = colours_of(e);
    for (auto [dr, dc] : copies()) draw_text(w, screen_row(row + dr), screen_col(col + dc), text, c, kSlotNormal);
  }

  // Stores the string with its screen position so that it can be redrawn later without the
  // structure. Its place in w.numbered, counted from 1, is the number SETSTRING takes. It is drawn
  // once at the cursor, even inside a REPEAT.
  void numbered(const Element& e) {
    NumberedString n;
    n.row = screen_row(row);
    n.col = screen_col(col);
    n.width = e.operands[0];
    n.text = std::string(structure_string(s, read_u32(e.operands.data() + 5)));
    // Pads or cuts to the fixed width, so that a shorter text set later overwrites all of a longer
    // one.
    n.text.resize(n.width, ' ');
    n.colours = colours_of(e);
    draw_text(w, n.row, n.col, n.text, n.colours, kSlotNormal);
    // Marks the text as already on screen; DISPLAY redraws only when text and shown differ.
    n.shown = n.text;
    w.numbered.push_back(std::move(n));
  }

  // Draws nothing itself. A second prompt before the next field replaces the first.
  void prompt(const Element& e) {
    pending = FieldPrompt{};
    pending.present = true;
    pending.row = screen_row(row);
    pending.col = screen_col(col);
    pending.length = read_u16(e.operands.data() + 4);
    pending.text = structure_text(s, read_u32(e.operands.data()), pending.length);
    pending.colours = colours_of(e);
  }

  void repeat(const Element& e) {
    RepeatDescriptor r;
    r.row = row;
    r.col = col;
    r.down = e.operands[0];
    r.across = e.operands[1];
    for (const Attribute& a : e.attributes) {
      if (a.code == rep::kStep) {
        // A stored step of 0 is raised to 1, which copies() needs for its limit to hold.
        r.row_step = std::max<uint8_t>(a.operands[0], 1);
        r.col_step = std::max<uint8_t>(a.operands[1], 1);
      } else if (a.code == rep::kSource) {
        r.source = structure_variable(s, read_u32(a.operands.data()));
        r.source_count = a.operands[4];
      } else if (a.code == rep::kQueue) {
        r.queue = structure_variable(s, read_u32(a.operands.data()));
        r.entry_size = a.operands[4];
      }
    }
    // The group keeps an index rather than a pointer, because w.repeats may reallocate when a
    // nested REPEAT is added.
    w.repeats.push_back(r);
    groups.push_back({el::kRepeat, int(w.repeats.size()) - 1});
  }

  // Builds one field from its element without adding it to the window. The fixed operands are read
  // by kind, then the attributes fill in variable, queue, colours and options. Position and prompt
  // are already in screen coordinates, so field() only has to add the offsets of a copy.
  Field make_field(const Element& e) {
    Field f;
    f.kind = e.code;
    f.structure = &s;
    f.element_offset = e.offset;
    f.row = screen_row(row);
    f.col = screen_col(col);
    f.prompt = pending;
    pending = FieldPrompt{};
    const uint8_t* op = e.operands.data();
    f.flags = read_u16(op);
    switch (e.code) {
      case el::kEntry:
      case el::kMenu:
      case el::kOption:
        f.picture = structure_picture(s, read_u32(op + 2));
        f.compiled = compile_picture(f.picture);
        f.width = f.compiled.width;
        break;
      case el::kTextBuffer:
        f.variable = structure_variable(s, read_u32(op + 2));
        f.width = read_u16(op + 6);
        f.type = string_type(static_cast<uint16_t>(f.width));
        break;
      case el::kRadio:
      case el::kCheck:
      case el::kButton:
        f.text = structure_text(s, read_u32(op + 2), read_u16(op + 6));
        // A label bound to a variable is read from the variable each time it is drawn.
        if (void* label = structure_variable(s, read_u32(op + 2)))
          f.text = std::string_view(static_cast<const char*>(label), read_u16(op + 6));
        f.width = visible_width(f.text);
        break;
      default:  // rows and columns
        f.height = op[2];
        f.width = op[3];
        // Lists absorb the stretching: a list of 10 rows becomes 35 when 25 lines are added. On a
        // screen of fewer than 25 lines the amount is negative, hence the floor of 0 below.
        if (e.code == el::kList) f.height += extra_rows;
        if (f.height < 0) f.height = 0;
        break;
    }
    int next = 0;
    bool after = false;
    for (const Attribute& a : e.attributes) {
      colour_attribute_code(f.colours, a, next, after);
      const uint8_t* p = a.operands.data();
      switch (a.code) {
        case at::kUse:
          // The first byte carries two things: the low seven bits are the type code and the top
          // bit goes to flag_bit. 0x84 gives code 4 with the flag set.
          f.type = TypeInfo{static_cast<TypeCode>(p[0] & 0x7F), read_u16(p + 1), p[3]};
          f.flag_bit = (p[0] & 0x80) != 0;
          f.auxiliary = read_u32(p + 4);
          f.variable = structure_variable(s, read_u32(p + 8));
          break;
        case at::kQueue:
          f.queue = structure_variable(s, read_u32(p));
          f.queue_entry_size = read_u16(p + 4);
          break;
        case at::kAlert: f.alert = {read_u16(p), read_u16(p + 2)}; break;
        case at::kKey: f.key_code = read_u16(p); break;
        case at::kRaised: f.raised = e.code == el::kButton; break;
        case at::kFixed: f.fixed_entries = p[0]; break;
        case at::kListQueue:
          f.first_column = read_u16(p);
          // A stored width of 0 means 3000, a value that the single byte could not hold.
          f.entry_width = p[2] == 0 ? 3000 : p[2];
          f.queue = structure_variable(s, read_u32(p + 3));
          break;
        case at::kListWord: f.list_word = read_u16(p); break;
        case at::kListShortRows: f.list_options |= 2; break;
        case at::kListNarrow: f.list_options |= 1; break;
        case at::kHelp: f.flags |= kFieldHelp; break;
        default: break;  // kept words and references the window does not use
      }
    }
    // Entries count from 1 and the fixed ones come first, so with 2 fixed entries the scrolling
    // part starts at entry 3.
    f.top_entry = uint32_t(f.fixed_entries) + 1;
    // A PSTRING shows blanks where its bytes after the length byte are zero.
    if (f.variable != nullptr && f.type.code == TypeCode::PString)
      for (uint16_t i = 1; i < f.type.size; ++i) {
        // Changes the bound variable itself, not a copy. The loop starts at 1 to leave the length
        // byte alone.
        auto* b = static_cast<uint8_t*>(f.variable) + i;
        if (*b == 0) *b = ' ';
      }
    return f;
  }

  // Decides where a field ends up. RADIO and CHECK inside an OPTION become members of that option
  // and get no number in w.fields. An OPTION is added once even inside a REPEAT. Other fields in a
  // REPEAT are added once per copy, each copy with its own field number.
  void field(const Element& e) {
    Field f = make_field(e);
    Field* group = open_option();
    if (group != nullptr && (e.code == el::kRadio || e.code == el::kCheck)) {
      f.group = group->group;
      group->members.push_back(std::move(f));
      return;
    }
    if (e.code == el::kOption) f.group = ++option_groups;
    int r = innermost_repeat();
    if (r < 0 || e.code == el::kOption) {
      w.fields.push_back(std::move(f));
    } else {
      // One field per repetition, on successive elements of the variable unless it is shared.
      int copy = 0;
      for (auto [dr, dc] : copies()) {
        Field g = f;
        g.repeat = r;
        g.repetition = copy;
        g.row += dr;
        g.col += dc;
        if (g.prompt.present) {
          g.prompt.row += dr;
          g.prompt.col += dc;
        }
        // Moves to the copy's own array element: with a type size of 20, copy 3 starts at byte 60.
        // The copy number runs through all nested repeats, so the variable is treated as one flat
        // array.
        if (g.variable != nullptr && (g.flags & kFieldShared) == 0)
          g.variable = static_cast<uint8_t*>(g.variable) + size_t(copy) * g.type.size;
        w.fields.push_back(std::move(g));
        ++copy;
      }
    }
    // The OPTION was pushed just above, so the last index is its own. A menu needs no index; its
    // entry on the group stack is there to be matched by its closing 00.
    if (e.code == el::kOption || e.code == el::kMenu)
      groups.push_back({e.code, e.code == el::kOption ? int(w.fields.size()) - 1 : -1});
  }

  void run(const std::vector<Element>& elements) {
    // Starts at 1 because element 0 is the SCREEN header, which OPEN has already read.
    for (size_t i = 1; i < elements.size(); ++i) {
      const Element& e = elements[i];
      switch (e.code) {
        case el::kEnd:
          if (!groups.empty()) groups.pop_back();
          break;
        case el::kRow: {
          int r = e.operands[0];
          // Rows from stretch_row downwards move with the added lines: with stretch_row 20 on a
          // 50-line screen, row 22 becomes 47 and row 5 stays. On a 20-line screen the shift is
          // -5, so a small row can turn negative and end the program below.
          if (w.stretch_row > 0 && r >= w.stretch_row) r += extra_rows;
          if (r < 0) screen_fatal_stop(kScreenErrorRow, kInvalidRowText);
          row = r;
          break;
        }
        case el::kCol: col = e.operands[0]; break;
        case el::kRepeat: repeat(e); break;
        case el::kPaint: paint(e); break;
        case el::kString: string(e); break;
        case el::kNumbered: numbered(e); break;
        case el::kPrompt: prompt(e); break;
        default:
          if (is_field_element(e.code))
            field(e);
          else
            invalid_structure();
          break;
      }
    }
  }
};

Window* top() { return g_stack.empty() ? nullptr : g_stack.back().get(); }

// The window is deactivated while it is still on the stack, and its area is restored before the
// pop destroys the saved cells. The window below is activated last, when it is already the top.
void close_top() {
  Window* w = top();
  if (w == nullptr) return;
  deactivate(w);
  window_detail::restore_area(*w);
  g_stack.pop_back();
  activate(top());
}

// Clamps a range of field numbers as DISPLAY, ENABLE and DISABLE read it.
bool field_range(const Window* w, int& first, int& last) {
  // Zero or negative bounds mean the first and the last field. With 10 fields, (0, 0) becomes 1 to
  // 10 and (3, 0) becomes 3 to 10, while (12, 0) and (5, 2) are rejected. A null window is
  // rejected here too, so set_enabled needs no test of its own.
  if (w == nullptr || w->fields.empty()) return false;
  int n = w->field_count();
  if (first <= 0) first = 1;
  if (last <= 0 || last > n) last = n;
  return first <= last;
}

// Skips the drawing when the value's image equals the one last shown. Lists are redrawn every
// time, since their image is not compared.
void display_field(Window& w, Field& f, bool force) {
  bool is_list = f.kind == el::kList;
  std::string image = window_detail::value_image(f);
  if (!force && !is_list && f.image_valid && image == f.image) return;
  window_detail::draw_prompt(w, f, false);
  window_detail::draw_value(w, f, image, false);
  f.image = std::move(image);
  f.image_valid = true;
}

}  // namespace

const WindowHooks& window_hooks() { return g_hooks; }
void set_window_hooks(const WindowHooks& hooks) { g_hooks = hooks; }
void set_graphics_mode(bool graphics) { g_graphics = graphics; }
bool graphics_mode() { return g_graphics; }

Window* current_window() { return top(); }

// Searches from the top, so a handle that is open more than once yields its most recent window.
Window* window_of(const ScreenObject* handle) {
  for (auto it = g_stack.rbegin(); it != g_stack.rend(); ++it)
    if ((*it)->structure == handle) return it->get();
  return nullptr;
}

int open_window_count() { return static_cast<int>(g_stack.size()); }

void close_all_windows() {
  while (!g_stack.empty()) close_top();
}

void OPEN(ScreenObject* handle) {
  if (handle == nullptr) invalid_structure();
  std::vector<Element> elements;
  if (!parse_structure(*handle, &elements)) invalid_structure();
  platform::Console& con = console();
  deactivate(top());

  auto w = std::make_unique<Window>();
  w->structure = handle;
  w->video_rows_before = con.rows();
  w->video_cols_before = con.cols();
  const Element& header = elements[0];
  int height = header.operands[0], width = header.operands[1];
  // A header with height or width 0 has no size of its own, but a size option read below can still
  // supply one.
  w->explicit_size = height != 0 && width != 0;
  int at_row = 0, at_col = 0;
  bool position_ok = true;
  bool after_transparent = false;
  for (const Attribute& a : header.attributes) {
    const uint8_t* p = a.operands.data();
    switch (a.code) {
      case opt::kSize:
        height = p[0];
        width = p[1];
        w->explicit_size = true;
        break;
      case opt::kAt:
        w->fixed_position = true;
        at_row = p[0];
        at_col = p[1];
        break;
      case opt::kAtVariables:
        w->fixed_position = true;
        at_row = read_variable_position(*handle, a.operands, 0, &position_ok);
        at_col = read_variable_position(*handle, a.operands, 5, &position_ok);
        break;
      case opt::kName:
        w->name = std::string(structure_text(*handle, read_u32(p), std::min<size_t>(read_u16(p + 4), kMaxWindowName)));
        break;
      case opt::kAlert:
        if (w->alerts.size() < kMaxAlertRanges) w->alerts.push_back({read_u16(p), read_u16(p + 2)});
        break;
      case opt::kColour:
        // The first colour option wins and later ones are ignored. Order matters against
        // transparency: 86 then 8A gives a filled window, 8A then 86 a transparent one.
        if (w->colour_mode != kColourGiven) {
          w->colour = p[0];
          w->colour_mode = kColourGiven;
        }
        if (after_transparent) w->transparent = false;
        break;
      case opt::kTransparent:
        w->transparent = true;
        after_transparent = true;
        break;
      case opt::kEffect94:
      case opt::kEffect96:
      case opt::kEffect97:
      case opt::kEffect98: w->effect = a.code; break;
      case opt::kTextMode25: w->needs_25_lines = true; break;
      case opt::kCentre: w->centred = true; break;
      case opt::kShadow: w->shadow = true; break;
      case opt::kFieldMode: w->accept_mode = 1; break;
      case opt::kStretch: w->stretch_row = p[0]; break;
      default: break;
    }
  }
  int rows = con.rows(), cols = con.cols();
  if (!w->explicit_size) {
    // A window without a size is the whole screen and replaces every other window.
    close_all_windows();
    height = rows;
    width = cols;
  }
  if (g_graphics && (height > 25 || width > 80))
    screen_fatal_stop(kScreenErrorGraphicsWindow, kGraphicsWindowText);
  int extra = 0;
  if (w->stretch_row > 0) {
    // Measures the screen against 25 lines: 50 lines add 25, and a screen of 20 lines gives -5,
    // which shrinks the window instead.
    extra = rows - 25;
    height = std::max(height + extra, 0);
  }
  w->height = height;
  w->width = width;
  if (!w->explicit_size) {
    w->top = 1;
    w->left = 1;
  } else if (w->fixed_position && position_ok && !w->centred) {
    w->top = at_row;
    w->left = at_col;
  } else {
    // Reached for the centre option, for a window without a position, and when a position variable
    // could not be read. Example: height 10 on 25 rows gives 12 - 5 + 1 = 8, width 40 on 80
    // columns gives 40 - 20 = 20. Oversized windows start at 1.
    w->top = height > rows ? 1 : rows / 2 - height / 2 + 1;
    w->left = width > cols ? 1 : std::max(cols / 2 - width / 2, 1);
  }
  w->saved_top = w->top;
  w->saved_left = w->left;
  // The shadow takes one more row and column, which must be saved as well or it would stay behind
  // after closing.
  w->saved_rows = height + (w->shadow ? 1 : 0);
  w->saved_cols = width + (w->shadow ? 1 : 0);
  // Must come before the fill and the elements, which overwrite the cells being saved.
  window_detail::save_area(*w);
  if (!w->transparent) con.fill(w->top - 1, w->left - 1, w->top + height - 2, w->left + width - 2, ' ', w->attribute());

  Opener opener(*w, *handle, extra);
  opener.run(elements);

  if (w->shadow && !g_graphics) window_detail::draw_shadow(*w);
  if (w->effect != 0 && !g_graphics) window_detail::play_effect(*w);
  // Taken before the move: the stack receives the pointer, but the Window stays at the same
  // address.
  Window& win = *w;
  g_stack.push_back(std::move(w));
  activate(&win);
  // Buttons, lists, options and check boxes appear as soon as the window opens; the other fields
  // are left for DISPLAY. Lists get no stored image because display_field redraws them regardless.
  for (Field& f : win.fields)
    if (f.kind == el::kButton || f.kind == el::kList || f.kind == el::kOption || f.kind == el::kCheck) {
      window_detail::draw_value(win, f, window_detail::value_image(f), false);
      if (f.kind != el::kList) {
        f.image = window_detail::value_image(f);
        f.image_valid = true;
      }
    }
  // Selects the first field without the skip flag, counted from 1. If there is none, the value
  // stays 1.
  win.selected = 1;
  for (int i = 0; i < win.field_count(); ++i)
    if ((win.fields[size_t(i)].flags & kFieldSkip) == 0) {
      win.selected = static_cast<uint16_t>(i + 1);
      break;
    }
  win.field = 0;
  win.completion_requested = false;
  con.flush();
}

// A handle without an open window is ignored. Otherwise the window is known to be on the stack, so
// the loop below ends.
void CLOSE(ScreenObject* handle) {
  Window* w = window_of(handle);
  if (w == nullptr) return;
  // Windows opened above it go first, so that each restores the screen it covered.
  while (top() != w) close_top();
  close_top();
  console().flush();
}

void DISPLAY(int first, int last) {
  Window* w = top();
  if (w == nullptr) return;
  if (field_range(w, first, last))
    for (int i = first; i <= last; ++i) display_field(*w, w->fields[size_t(i - 1)], false);
  // Changed numbered strings are redrawn whatever the field range, even in a window without
  // fields.
  for (NumberedString& n : w->numbered) {
    if (n.shown == n.text) continue;
    draw_text(*w, n.row, n.col, n.text, n.colours, kSlotNormal);
    n.shown = n.text;
  }
  // No flush here: the console sends the screen when the program waits for input and at most about
  // 30 times a second otherwise, so a loop that redraws per record does not flood the terminal.
}

namespace {
void set_enabled(int first, int last, bool enabled) {
  Window* w = top();
  if (!field_range(w, first, last)) return;
  for (int i = first; i <= last; ++i) {
    Field& f = w->fields[size_t(i - 1)];
    f.enabled = enabled;
    // The value itself may be unchanged, so the stored image must not suppress the redraw that
    // shows the new state.
    f.image_valid = false;
    display_field(*w, f, true);
  }
}
}  // namespace

void ENABLE(int first, int last) { set_enabled(first, last, true); }
void DISABLE(int first, int last) { set_enabled(first, last, false); }

int FIELDS() {
  Window* w = top();
  return w == nullptr ? 0 : w->field_count();
}

// Changes only the stored text; it reaches the screen at the next DISPLAY made while this window
// is on top. An unknown handle or a number out of range is ignored. With width 5, "ab" is stored
// with three blanks added and "abcdefg" as "abcde".
void SETSTRING(ScreenObject* handle, int n, std::string_view text) {
  Window* w = window_of(handle);
  if (w == nullptr || n < 1 || n > static_cast<int>(w->numbered.size())) return;
  NumberedString& s = w->numbered[size_t(n - 1)];
  s.text.assign(text.substr(0, std::min<size_t>(text.size(), s.width)));
  s.text.resize(s.width, ' ');
}

}  // namespace tolveca
