// readme_pictures: the README's pictures of the main screens, made from the program itself.
//
//   readme_pictures OUTDIR [--cells]
//   readme_pictures --seed DIR
//
// Each picture is one run of the whole program (initialisers, main procedure, style file) on the
// headless console, in a new temporary directory that holds a few customers, stock items, invoices
// with their line items and saved tag sets (or nothing at all, for the first start). Scripted keys
// bring the program to the screen; when it waits for input there, the screen's cells and attributes
// are written to OUTDIR/NAME.svg; more keys then leave the program. The style file is the one the
// build installs beside this program (app/Q5TMPL.STY), as an operator running the program finds it.
//
// A picture is written only when the procedure named for it is the one waiting for input and the
// program then ends with exit code 0; otherwise the program says which picture failed and ends
// with exit code 1, so that a changed screen cannot leave a stale or wrong picture behind.
//
// --cells also writes NAME.cells beside each picture: the rows as UTF-8 text, then the rows'
// attributes as two hex digits per cell, then the cursor's row, column and visibility, to compare
// with what a real terminal shows. --seed fills DIR with the pictures' data files, to work the same
// screens in a terminal.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "engine/statements.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/headless_console.h"
#include "runtime/startup.h"
#include "runtime/switches.h"
#include "screen/accept.h"
#include "tests/support/run_state.h"
#include "tests/support/svg_screen.h"
#include "values/values.h"

namespace tolveca {
namespace {

namespace b = platform::bios;
using platform::kShiftAlt;
using platform::kShiftCtrl;

// Alt+letter key words: the letter's scan code, character 0.
constexpr uint16_t kAltF = 0x2100, kAltL = 0x2600, kAltS = 0x1F00;

// --- the data on file

struct Customer {
  int32_t no;
  const char *first, *last, *company, *address, *city, *state;
  int32_t zip, area, phone;
};
constexpr Customer kCustomers[] = {
    {1, "Margaret", "Okafor", "Okafor Hardware", "1412 Lakeview Drive", "Madison", "WI", 53703, 608, 2554410},
    {2, "Daniel", "Brennan", "Brennan & Sons Plumbing", "77 Harbor Street", "Portland", "ME", 4101, 207, 7730912},
    {3, "Rosa", "Delgado", "", "310 Mesa Verde Road", "Santa Fe", "NM", 87501, 505, 9821177},
    {4, "Thomas", "Whitfield", "Whitfield Office Supply", "2200 Commerce Blvd", "Dayton", "OH", 45402, 937, 4416003},
    {5, "Linh", "Tran", "Tran Family Bakery", "58 Orchard Lane", "San Jose", "CA", 95112, 408, 2930145},
    {6, "George", "Abernathy", "Abernathy Farms", "Route 3, Box 118", "Ames", "IA", 50010, 515, 2327788},
    {7, "Priya", "Raman", "Raman Consulting", "901 Tower Place", "Atlanta", "GA", 30303, 404, 5258860},
    {8, "Walter", "Kim", "", "16 Birch Court", "Boise", "ID", 83702, 208, 3314472},
    {9, "Helen", "Novak", "Novak Veterinary Clinic", "4450 Prairie Avenue", "Lincoln", "NE", 68504, 402, 4675120},
};

struct Stock {
  int32_t no;
  const char* description;
  double cost;
  int16_t mark_up;
  double price;
  int32_t onhand;
};
constexpr Stock kStock[] = {
    {1, "Claw hammer 16 oz", 8.40, 60, 13.44, 42},     {2, "Tape measure 25 ft", 5.10, 75, 8.93, 65},
    {3, "Cordless drill 18V", 61.00, 45, 88.45, 12},   {4, "Wood screws #8 100", 2.25, 90, 4.28, 240},
    {5, "Safety glasses", 3.20, 80, 5.76, 88},         {6, "Paint roller 9 in", 4.75, 70, 8.08, 35},
    {7, "Extension cord 50ft", 14.50, 55, 22.48, 20},  {8, "Work gloves, leather", 6.90, 65, 11.39, 54},
    {9, "Shop vacuum 5 gal", 48.00, 40, 67.20, 7},     {10, "Utility knife", 2.80, 100, 5.60, 130},
    {11, "Level 24 in", 9.60, 60, 15.36, 18},
};

struct Invoice {
  int32_t no, customer;
  int y, m, d;
  const char* comment;
};
constexpr Invoice kInvoices[] = {
    {1001, 4, 1996, 3, 4, "Standing order, March"},
    {1002, 1, 1996, 3, 7, "Counter sale"},
    {1003, 6, 1996, 3, 11, "Deliver to the north barn"},
    {1004, 2, 1996, 3, 12, "Net 30"},
    {1005, 1, 1996, 3, 14, "Spring restock, call before delivery"},
};

struct Line {
  int32_t invoice, item;
  int16_t quantity;
  double discount;
};
constexpr Line kLines[] = {
    {1001, 4, 20, 0.10}, {1001, 5, 12, 0},    {1002, 1, 1, 0},     {1002, 10, 2, 0},
    {1003, 9, 1, 0},     {1003, 7, 2, 0.05},  {1004, 2, 3, 0},     {1004, 6, 4, 0},
    {1005, 1, 6, 0},     {1005, 2, 6, 0.10},  {1005, 4, 10, 0.15}, {1005, 3, 2, 0},
    {1005, 8, 12, 0},    {1005, 11, 3, 0.05},
};

struct Set {
  int32_t id;
  const char *file, *description;
  int y, m, d;
};
constexpr Set kSets[] = {
    {1, "IVY", "Spring promotion", 1996, 2, 26},
    {2, "IVY", "Reorder below twenty", 1996, 3, 1},
    {3, "CUS", "Wholesale accounts", 1996, 1, 15},
    {4, "IVY", "Power tools", 1996, 3, 13},
    {5, "IVY", "Counter display", 1996, 1, 30},
};

// Stops the program with a message when a store fails: a picture of a half-seeded file would lie.
void stored(const char* what) {
  if (ERRORCODE() == 0) return;
  std::fprintf(stderr, "readme_pictures: cannot store %s: error %d: %s\n", what, int(ERRORCODE()),
               std::string(ERROR()).c_str());
  std::exit(1);
}

// Fills the files of the current directory through the engine, then closes them again.
void seed_files() {
  for (FileDescriptor* f : all_files()) OPEN_FILE(*f);
  for (const Customer& c : kCustomers) {
    clear(&CUS, decl::CUS, 0);
    CUS.CUSTOMER_NO = c.no;
    CUS.FIRST = c.first;
    CUS.LAST = c.last;
    // An empty company is the full name, as the customer form fills it in.
    CUS.NAME = *c.company ? std::string(c.company) : std::string(c.first) + " " + c.last;
    CUS.ADDRESS1 = c.address;
    CUS.CITY = c.city;
    CUS.STATE = c.state;
    CUS.ZIP = c.zip;
    CUS.AREA_CODE = c.area;
    CUS.PHONE_NO = c.phone;
    ADD(CUS_FILE);
    stored("a customer");
  }
  for (const Stock& s : kStock) {
    clear(&IVY, decl::IVY, 0);
    IVY.ITEM_NO = s.no;
    IVY.DESCRIPTION = s.description;
    IVY.COST = s.cost;
    IVY.MARK_UP = s.mark_up;
    IVY.SELL_PRICE = s.price;
    IVY.ONHAND = s.onhand;
    ADD(IVY_FILE);
    stored("a stock item");
  }
  for (const Invoice& v : kInvoices) {
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = v.no;
    INV.CUSTOMER_NO = v.customer;
    INV.INVOICE_DATE = day_number(v.y, v.m, v.d);
    INV.COMMENT = v.comment;
    ADD(INV_FILE);
    stored("an invoice");
  }
  for (const Line& l : kLines) {
    const Stock* s = nullptr;
    for (const Stock& k : kStock)
      if (k.no == l.item) s = &k;
    clear(&ITM, decl::ITM, 0);
    ITM.INVOICE_NO = l.invoice;
    ITM.ITEM_NO = l.item;
    ITM.QUANTITY = l.quantity;
    ITM.DISCOUNT = l.discount;
    // The line item entry's own rule: Q × P, less Q × P × D when there is a discount.
    double gross = double(l.quantity) * s->price;
    ITM.EXTENDED = l.discount == 0 ? gross : gross - gross * l.discount;
    ADD(ITM_FILE);
    stored("a line item");
  }
  for (const Set& s : kSets) {
    clear(&FLAG_HEADER, decl::FLAG_HEADER, 0);
    FLAG_HEADER.SYS_ID = s.id;
    FLAG_HEADER.LAST_UPD = day_number(s.y, s.m, s.d);
    FLAG_HEADER.USE_FILE = s.file;
    FLAG_HEADER.DESC = s.description;
    ADD(FLAG_HEADER_FILE);
    stored("a saved tag set");
  }
  for (FileDescriptor* f : all_files()) CLOSE(*f);
}

// --- the scenes

// One step of a script: a key word with its shift state, or (word 0) the picture.
struct Step {
  uint16_t word;
  uint8_t shift = 0;
};
constexpr Step kPicture{0, 0};

struct Scene {
  const char* name;       // the file name, without .svg
  const char* title;      // the picture's title
  bool seeded;            // false: the first start in an empty directory
  const char* procedure;  // the procedure that waits for input when the picture is taken
  const char* shows;      // a text that the screen then shows
  std::vector<Step> keys;
};

const Step kEnter{b::kEnter}, kEsc{b::kEsc}, kCtrlEsc{b::kEsc, kShiftCtrl}, kTab{b::kTab}, kDown{b::kDown},
    kSpace{b::kSpace}, kCtrlEnter{b::kCtrlEnter, kShiftCtrl}, kAltFlags{kAltF, kShiftAlt},
    kAltLookup{kAltL, kShiftAlt}, kAltStock{kAltS, kShiftAlt};

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> v = {
      {"invoice_entry", "The invoice entry form", true, "TOLVECA", "Invoice No:",  //
       {kPicture, kEsc}},
      {"invoice_header", "The invoice header form over the invoice entry form", true, "F21_INVOICE", "Comment:",
       {kEnter, kPicture, kEsc, kEsc}},
      {"line_item", "A line item edited in place on the item list", true, "LE_ITEMS", "Stock No.",
       {kTab, kDown, kDown, kEnter, kTab, kPicture, kCtrlEsc, kEsc, kEsc}},
      {"customer_browse", "The customer browse, picking the invoice's customer, with two customers tagged", true,
       "Q5B_CUSTOMER", "Company/Full Name",
       {kEnter, kAltLookup, kSpace, kDown, kDown, kSpace, kDown, kPicture, kEsc, kEsc, kEsc}},
      {"customer_form", "The customer form, changing a customer", true, "F_CUSTOMER", "Record will be changed",
       {kEnter, kAltLookup, kDown, kDown, kCtrlEnter, kPicture, kEsc, kEsc, kEsc, kEsc}},
      {"inventory_browse", "The inventory browse with a stock item's edit line", true, "F21_INVENTORY", "Sell Price",
       {kAltStock, kDown, kDown, kDown, kEnter, kTab, kPicture, kCtrlEsc, kEsc, kEsc}},
      {"saved_sets", "The saved tag sets of the inventory browse", true, "FLAG_BRW", "Procedure Flags Listing",
       {kAltStock, kSpace, kDown, kSpace, kAltFlags, kDown, kPicture, kEsc, kEsc, kEsc}},
      {"no_records", "The first start in an empty directory", false, "TOLVECA", "No Records Exist",
       {kPicture, kTab, kEnter}},
  };
  return v;
}

std::string g_program_path;  // this program, beside the style file that the build installs
bool g_cells = false;        // --cells

// The screen as text and attributes, one row a line.
std::string cells_of_screen(const platform::HeadlessConsole& con) {
  std::string s;
  for (int r = 0; r < con.rows(); ++r) s += platform::cp437_to_utf8(con.row_text(r)) + "\n";
  for (int r = 0; r < con.rows(); ++r) s += con.row_attrs(r) + "\n";
  s += "cursor " + std::to_string(con.cursor_row() + 1) + " " + std::to_string(con.cursor_col() + 1) + " " +
       (con.cursor_visible() ? "shown" : "hidden") + "\n";
  return s;
}

// Runs `f` in `dir` with a console of its own and every global as at start; false when the
// directory cannot be entered.
template <typename F>
bool in_directory(const std::string& dir, platform::HeadlessConsole& console, F f) {
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir, ec);
  if (ec) return false;
  test::reset_run_state();
  platform::set_console(&console);
  // Runtime switches come from nowhere but the command line: the pictures do not depend on the
  // environment they are made in.
  switches().environment = [](const std::string&) { return std::optional<std::string>(); };
  f();
  test::reset_run_state();
  switches().environment = nullptr;
  platform::set_console(nullptr);
  std::filesystem::current_path(here);
  return true;
}

// --seed DIR
int seed_only(const std::string& dir) {
  platform::HeadlessConsole console;
  console.close();
  if (!in_directory(dir, console, [] {
        accept_install();
        seed_files();
      })) {
    std::fprintf(stderr, "readme_pictures: cannot enter %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

// Runs one scene in a new temporary directory; the picture goes to `out`. False on any failure.
bool run_scene(const Scene& scene, const std::string& out) {
  char pattern[] = "/tmp/tolveca-pictures-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  std::string dir = pattern;
  if (scene.seeded && seed_only(dir) != 0) return false;

  platform::HeadlessConsole console;
  console.close();  // once the script is used up the operator has gone
  bool taken = false;
  std::string waiting;
  for (const Step& s : scene.keys) {
    if (s.word != 0) {
      console.push_key(s.word, s.shift);
      continue;
    }
    console.push_mark([&] {
      waiting = std::string(CURRENT_PROCEDURE.trimmed());
      if (waiting != scene.procedure) return;
      if (console.screen_text().find(scene.shows) == std::string::npos) {
        waiting += " without \"" + std::string(scene.shows) + "\" on the screen";
        return;
      }
      std::ofstream f(out, std::ios::binary | std::ios::trunc);
      f << test::svg_of_screen(console, scene.title);
      taken = bool(f);
      if (g_cells) {
        std::ofstream c(out.substr(0, out.size() - 4) + ".cells", std::ios::binary | std::ios::trunc);
        c << cells_of_screen(console);
      }
    });
  }
  int code = -1;
  in_directory(dir, console, [&] {
    ProgramSetup setup;
    setup.initialisers = application_initialisers();
    setup.main_procedure = main_procedure;
    setup.console = &console;
    setup.program_path = g_program_path;
    const char* argv[] = {"tolveca", nullptr};
    code = run_program(1, const_cast<char**>(argv), setup);
  });
  size_t left = console.pending();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  bool ok = true;
  if (!taken) {
    std::fprintf(stderr, "readme_pictures: %s: the picture was due in %s, but %s was waiting\n", scene.name,
                 scene.procedure, waiting.empty() ? "no procedure" : waiting.c_str());
    ok = false;
  }
  if (code != 0 || left != 0) {
    std::fprintf(stderr, "readme_pictures: %s: the program ended with exit code %d and %zu keys unread\n",
                 scene.name, code, left);
    ok = false;
  }
  return ok;
}

}  // namespace
}  // namespace tolveca

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--seed") return tolveca::seed_only(args[1]);
  if (args.size() == 2 && args[1] == "--cells") tolveca::g_cells = true;
  if (args.empty() || args.size() > 2 || (args.size() == 2 && !tolveca::g_cells) || args[0].starts_with("-")) {
    std::fprintf(stderr, "usage: readme_pictures OUTDIR [--cells] | readme_pictures --seed DIR\n");
    return 1;
  }
  std::error_code ec;
  std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "readme_pictures: cannot find its own path\n");
    return 1;
  }
  tolveca::g_program_path = program.string();
  if (!std::filesystem::exists(program.parent_path() / "Q5TMPL.STY")) {
    std::fprintf(stderr, "readme_pictures: no style file beside %s\n", tolveca::g_program_path.c_str());
    return 1;
  }
  // The style file is looked for along PATH before the program's own directory: leave PATH out.
  ::unsetenv("PATH");
  std::filesystem::path outdir = std::filesystem::absolute(args[0]);
  std::filesystem::create_directories(outdir, ec);
  int status = 0;
  for (const tolveca::Scene& s : tolveca::scenes()) {
    std::string out = (outdir / (std::string(s.name) + ".svg")).string();
    if (tolveca::run_scene(s, out)) {
      std::printf("%s\n", out.c_str());
    } else {
      std::filesystem::remove(out, ec);
      status = 1;
    }
  }
  return status;
}
