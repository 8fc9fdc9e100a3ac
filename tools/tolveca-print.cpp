// tolveca-print: invoices out of the program for scripts. Writes the PDF of one invoice, of a
// range of numbers or of every invoice of a date range, to files or to a print queue, or the
// same invoices as plain text, from the data files of the current directory (or -C DIR) with the
// company details and tax of the settings section [Invoicing] of TOLVECA.INI; from the tables of
// a database instead with the program's DATABASE setting, or --database.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "app/database.h"
#include "app/dictionary/dictionary.h"
#include "app/invoice_document.h"
#include "app/invoice_output.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "print/invoice_print.h"
#include "runtime/database_settings.h"
#include "runtime/invoice_settings.h"
#include "runtime/program_options.h"
#include "runtime/switches.h"
#include "values/dates.h"
#include "values/descriptor.h"

using namespace tolveca;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitEngine = 2;
constexpr int kExitNoInvoice = 3;
constexpr int kExitOutput = 4;

constexpr const char* kHelp = R"(usage: tolveca-print [-C DIR | --data DIR] [--ini FILE] [--database CONN] INVOICES
                     [--pdf | --dir DIR | --printer [QUEUE] | --text]
       tolveca-print --help | --version

Prints invoices of the data files in the current directory (or in DIR with -C DIR): as PDF files,
on a printer, or as plain text.

The files are the tables of a database instead when the program's setting says so (DATABASE=CONN
in the environment or in TOLVECA.INI, or Connection= in its [Database] section), or with
--database CONN: a libpq connection string without a password (libpq takes that from ~/.pgpass,
PGPASSFILE or PGPASSWORD).

INVOICES, one of:
  NUMBER               the invoice with that number (1005)
  FIRST-LAST           every invoice numbered FIRST to LAST (1001-1010)
  --dates FROM TO      every invoice dated FROM to TO, both included, written YYYY-MM-DD

Where they go (one of; --pdf when none is given):
  --pdf                each invoice as NUMBER.pdf in the PdfDirectory of the settings (invoices)
  --dir DIR            each invoice as DIR/NUMBER.pdf
  --printer [QUEUE]    each invoice's PDF to the print queue QUEUE, else to the Printer of the
                       settings, else to the system's default queue (through lp)
  --text               the invoices as plain text on standard output, a form feed between two

Settings come from the section [Invoicing] of TOLVECA.INI (in the data directory, or beside the
program), or of FILE with --ini FILE: company name and address, tax or VAT number, footer, paper
(A4 or Letter), PDF directory and printer. The tax is the rate each invoice was added with
(INV:TAX_RATE), rounded half up to the cent; printing stores it in INV:TAX_AMOUNT (when INV is in
use by the program, the invoice still prints and the tax is not stored: a note says so).

For each invoice it says where it went: "Invoice 1005 written to invoices/1005.pdf",
"Invoice 1005 sent to printer office".

exit codes:
  0  done
  1  usage error, or a setting that cannot be used (a database connection with a password)
  2  engine error: a data file is missing or cannot be read ("error N: text"), or the
     database server cannot be reached
  3  no invoice has that number or lies in that range
  4  a PDF could not be made or written, or the print service did not take it
)";

int usage(const std::string& text) {
  std::fprintf(stderr, "tolveca-print: %s\n(tolveca-print --help tells how to use it)\n", text.c_str());
  return kExitUsage;
}

int engine_error(const std::string& context, int code) {
  std::fprintf(stderr, "tolveca-print: %s: error %d: %s\n", context.c_str(), code,
               std::string(code == ERRORCODE() ? ERROR() : error_message(code)).c_str());
  return kExitEngine;
}

[[noreturn]] void fatal_stop(int code, std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "tolveca-print: error %d: %.*s\n", code, int(text.size()), text.data());
  std::_Exit(kExitEngine);
}

enum class Output { Pdf, Dir, Printer, Text };

struct Request {
  std::string directory;  // -C
  std::string ini;
  std::string database;  // --database
  // Invoices: numbers first..last, or dates from..to (day numbers).
  bool by_date = false;
  int64_t first = 0, last = 0;
  Output output = Output::Pdf;
  std::string out_dir;
  std::string queue;
};

bool parse_number(const std::string& s, int64_t* v) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *v = std::stoll(s);
  return *v <= 2147483647;
}

int32_t parse_date(const std::string& s) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return -1;
  return y < 1801 ? -1 : day_number(y, m, d);
}

// Parses the arguments; 0, -1 after --version has been printed, or the exit code of a usage error.
// `help` is set for --help.
int parse_args(int argc, char** argv, Request* r, bool* help) {
  bool have_invoices = false, have_output = false;
  auto set_output = [&](Output o) {
    if (have_output) return false;
    r->output = o;
    return have_output = true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      *help = true;
      return 0;
    } else if (a == "--version") {
      return print_program_version("tolveca-print") == 0 ? -1 : kExitUsage;
    } else if (a.rfind("--data=", 0) == 0) {
      r->directory = a.substr(7);
    } else if (a == "-C" || a == "--data") {
      if (!value(&r->directory)) return usage("-C needs a directory");
    } else if (a.rfind("--database=", 0) == 0) {
      r->database = a.substr(11);
      if (r->database.empty()) return usage("--database needs a connection string");
    } else if (a == "--database") {
      if (!value(&r->database) || r->database.empty()) return usage("--database needs a connection string");
    } else if (a == "--ini") {
      if (!value(&r->ini)) return usage("--ini needs a file");
    } else if (a == "--pdf") {
      if (!set_output(Output::Pdf)) return usage("give one of --pdf, --dir, --printer, --text");
    } else if (a == "--dir") {
      if (!set_output(Output::Dir)) return usage("give one of --pdf, --dir, --printer, --text");
      if (!value(&r->out_dir)) return usage("--dir needs a directory");
    } else if (a == "--printer") {
      if (!set_output(Output::Printer)) return usage("give one of --pdf, --dir, --printer, --text");
      if (i + 1 < argc && argv[i + 1][0] != '-') r->queue = argv[++i];
      if (!r->queue.empty() && !print::valid_queue_name(r->queue))
        return usage("\"" + r->queue + "\" is no print queue name");
    } else if (a == "--text") {
      if (!set_output(Output::Text)) return usage("give one of --pdf, --dir, --printer, --text");
    } else if (a == "--dates") {
      if (have_invoices) return usage("give the invoices once");
      if (i + 2 >= argc) return usage("--dates needs FROM and TO (YYYY-MM-DD)");
      int32_t from = parse_date(argv[i + 1]), to = parse_date(argv[i + 2]);
      if (from < 0 || to < 0) return usage("--dates needs FROM and TO as YYYY-MM-DD, 1801 to 2099");
      if (from > to) return usage("--dates: FROM is after TO");
      r->by_date = true, r->first = from, r->last = to, have_invoices = true;
      i += 2;
    } else if (!a.empty() && a[0] != '-' && !have_invoices) {
      size_t dash = a.find('-');
      std::string lo = a.substr(0, dash), hi = dash == std::string::npos ? lo : a.substr(dash + 1);
      if (!parse_number(lo, &r->first) || !parse_number(hi, &r->last) || r->first == 0)
        return usage("'" + a + "' is no invoice number or range (1005, 1001-1010)");
      if (r->first > r->last) return usage("'" + a + "': the first number is above the last");
      have_invoices = true;
    } else {
      return usage("unknown argument '" + a + "'");
    }
  }
  if (!have_invoices) return usage("name the invoices: NUMBER, FIRST-LAST or --dates FROM TO");
  return 0;
}

// The settings: the [Invoicing] section of the INI file the program would read here, or of --ini,
// and the database as the program finds it (--database standing for its command line).
bool load_settings(const Request& r, InvoiceSettings* settings, DatabaseSettings* database) {
  Switches s;
  std::vector<std::string> arg_list{"tolveca-print"};
  if (!r.ini.empty()) arg_list.push_back("VNTINI=" + r.ini);
  if (!r.database.empty()) arg_list.push_back(std::string(kDatabaseSwitch) + "=" + r.database);
  std::vector<const char*> args;
  for (const std::string& a : arg_list) args.push_back(a.c_str());
  s.set_command_args(static_cast<int>(args.size()), args.data());
  // The program's own INI file: TOLVECA.INI here, else beside the program (this tool's directory).
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!s.read_ini(ec ? "tolveca" : (self.parent_path() / "tolveca").string()) && !r.ini.empty()) {
    usage("the settings file '" + r.ini + "' cannot be read");
    return false;
  }
  *settings = parse_invoice_settings(s.ini);
  for (const std::string& p : settings->problems) std::fprintf(stderr, "tolveca-print: setting %s\n", p.c_str());
  *database = parse_database_settings(s);
  for (const std::string& p : database->problems)
    std::fprintf(stderr, "tolveca-print: the settings file's [%s] cannot be used: %s\n", kDatabaseSection, p.c_str());
  return settings->problems.empty() && database->problems.empty();
}

// The connection to the database of the settings, when there is one, ended when it goes.
struct DatabaseUse {
  ~DatabaseUse() {
    if (connected) close_database();
  }
  // 0, or the exit code after the reason was printed.
  int open(const DatabaseSettings& d) {
    if (d.connection.empty()) return kExitOk;
    std::string message;
    if (int code = open_database(d.connection, d.source, &message); code != 0) {
      std::fprintf(stderr, "tolveca-print: %s\n", message.c_str());
      return code == kDatabaseSettingExitCode ? kExitUsage : kExitEngine;
    }
    connected = true;
    return kExitOk;
  }
  bool connected = false;
};

struct OpenFiles {
  ~OpenFiles() {
    for (FileDescriptor* f : {&INV_FILE, &ITM_FILE, &CUS_FILE, &IVY_FILE}) CLOSE(*f);
  }
};

// Opens the four files for reading, deny-none, so that the running program is never in the way.
int open_files() {
  for (FileDescriptor* f : {&INV_FILE, &ITM_FILE, &CUS_FILE, &IVY_FILE})
    if (int r = OPEN(*f, 0x40); r != kNoError) return engine_error(std::string(f->name_text()), r);
  return kExitOk;
}

// The invoice numbers asked for, in number order.
int select_invoices(const Request& r, std::vector<int32_t>* numbers) {
  clear(&INV, decl::INV, 0);
  INV.INVOICE_NO = static_cast<int32_t>(r.by_date ? 0 : r.first);
  int e = SET(INV_INVNOKEY, INV_INVNOKEY);
  while (e == kNoError) {
    e = NEXT(INV_FILE);
    if (e != kNoError) break;
    if (!r.by_date && INV.INVOICE_NO > r.last) break;
    if (!r.by_date || (INV.INVOICE_DATE >= r.first && INV.INVOICE_DATE <= r.last)) numbers->push_back(INV.INVOICE_NO);
  }
  if (e != kNoError && e != kRecordNotAvailable) return engine_error("INV", e);
  return kExitOk;
}

// Writes or prints the invoice in the INV buffer; 0 or the exit code of its failure. `doc` gets
// its document, whose tax is stored afterwards.
int put_out(const Request& r, const InvoiceSettings& settings, bool first, print::InvoiceDocument* doc) {
  if (r.output != Output::Text) {
    InvoiceOutput out;
    out.destination = r.output == Output::Printer ? InvoiceDestination::Printer : InvoiceDestination::PdfFile;
    out.where = r.output == Output::Printer ? r.queue : r.output == Output::Dir ? r.out_dir : "";
    std::string message;
    InvoiceSent sent = send_invoice(settings, out, doc, &message);
    if (sent == InvoiceSent::kDone) {
      std::printf("%s\n", message.c_str());
      return kExitOk;
    }
    std::fprintf(stderr, "tolveca-print: %s\n", message.c_str());
    return sent == InvoiceSent::kLinesUnreadable ? kExitEngine : kExitOutput;
  }
  if (int e = build_invoice_document(settings, doc); e != kNoError) return engine_error("ITM", e);
  if (!first) std::fputs("\f", stdout);
  if (std::fputs(print::render_invoice_text(*doc).c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tolveca-print: the text cannot be written\n");
    return kExitOutput;
  }
  return kExitOk;
}

// Stores the tax of each invoice put out into its INV:TAX_AMOUNT, INV open for writing only for
// that moment. INV held by the program (deny-write) is no failure: the invoices went out.
int store_taxes(const std::vector<print::InvoiceDocument>& docs) {
  if (docs.empty()) return kExitOk;
  CLOSE(INV_FILE);
  int r = OPEN(INV_FILE, 0x42);
  if (r == kAccessDenied) {
    std::fprintf(stderr, "tolveca-print: INV is in use by another program: INV:TAX_AMOUNT is not stored\n");
    return kExitOk;
  }
  if (r != kNoError) return engine_error("INV", r);
  for (const print::InvoiceDocument& d : docs)
    if (int e = store_invoice_tax(d); e != kNoError) return engine_error("INV", e);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Request r;
  bool help = false;
  if (int e = parse_args(argc, argv, &r, &help); e != 0) return e < 0 ? kExitOk : e;  // -1: --version
  if (help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!r.directory.empty() && chdir(r.directory.c_str()) != 0) {
    std::perror(("tolveca-print: " + r.directory).c_str());
    return kExitUsage;
  }
  set_fatal_stop_handler(&fatal_stop);
  InvoiceSettings settings;
  DatabaseSettings database;
  if (!load_settings(r, &settings, &database)) return kExitUsage;
  DatabaseUse db;
  if (int e = db.open(database); e != kExitOk) return e;

  OpenFiles open;
  if (int e = open_files(); e != kExitOk) return e;
  std::vector<int32_t> numbers;
  if (int e = select_invoices(r, &numbers); e != kExitOk) return e;
  if (numbers.empty()) {
    std::string what = r.by_date ? "dated in that range"
                       : r.first == r.last ? "numbered " + std::to_string(r.first)
                                           : "numbered in that range";
    std::fprintf(stderr, "tolveca-print: no invoice %s\n", what.c_str());
    return kExitNoInvoice;
  }
  int status = kExitOk;
  std::vector<print::InvoiceDocument> done;
  for (size_t i = 0; i < numbers.size(); ++i) {
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = numbers[i];
    if (int e = GET(INV_INVNOKEY); e != kNoError) return engine_error("INV", e);
    print::InvoiceDocument doc;
    int e = put_out(r, settings, i == 0, &doc);
    if (e == kExitEngine) {
      store_taxes(done);  // the invoices that went out before keep their tax
      return e;
    }
    if (e != kExitOk) status = e;  // the other invoices still go out
    else done.push_back(std::move(doc));
  }
  if (int e = store_taxes(done); e != kExitOk) return e;
  return status;
}
