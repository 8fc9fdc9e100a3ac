// The data tool on a database (--database CONN, copy): the connection, what the tool reads and
// writes of the database's catalogue beside the driver, and the record-order walk that works on
// both drivers.
//
// The driver (through the dispatcher) does every read and write of records. What the driver has
// no operation for is done here in SQL of the tool's own, on the catalogue table (the highest
// record number given out and the chain of deleted numbers, which the copy must set so that the
// record numbers stay what they were) and on the copy's own table `tolveca_record_files`: what a
// record file holds beside its records (the header with the time of its last change, each record's
// status byte, the bytes left in its deleted records), kept with the state of the table it was
// taken with, so that copying back a table that nobody changed since gives the file byte for byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/descriptors.h"

namespace tolveca::data_tool {

// Connects to the database of `connection` (given on the command line) for every command. 0, or
// the exit code after the reason was printed.
int use_database(const std::string& connection);
bool on_database();
// Selects the record files again and ends the connections.
void leave_database();

// The table's catalogue entry: the highest record number given out and the deleted chain, head
// first (the number the next ADD takes). False with *why when it cannot be read.
struct Catalogue {
  uint32_t records = 0;
  std::vector<uint32_t> chain;
};
bool read_catalogue(const FileDescriptor& file, Catalogue* catalogue, std::string* why);
bool write_catalogue(const FileDescriptor& file, const Catalogue& catalogue, std::string* why);

// The record numbers of the rows changed since they were added (row version above 1).
bool changed_rows(const FileDescriptor& file, std::vector<uint32_t>* numbers, std::string* why);

// What the copy keeps of a record file beside its rows (see above).
struct RecordFileImage {
  std::string header;           // the 85 header bytes
  std::string statuses;         // one status byte per record number, from 1
  std::string deleted_records;  // each deleted record whole (prefix and data), in number order
};
// Stores the image with the table's state as it is now.
bool store_record_file_image(const FileDescriptor& file, const RecordFileImage& image, std::string* why);
// The stored image when the table is in the state it was stored with; false (no image) when there
// is none or the table has changed since. *why only when the server failed.
bool stored_record_file_image(const FileDescriptor& file, RecordFileImage* image, std::string* why);

// A file in record order: SET(file) and NEXT where the driver has them; on a driver without
// record-order sequences, GET(file, pointer) over the record numbers up to the highest given out.
class RecordWalk {
 public:
  explicit RecordWalk(FileDescriptor& file) : file_(file) {}
  // 0, or the engine's error (posted).
  int start();
  // 0 with the next record in the buffer, 33 after the last, or the engine's error.
  int next();

 private:
  FileDescriptor& file_;
  bool by_pointer_ = false;
  uint32_t at_ = 0, highest_ = 0;
};

// check FILE on the database: the table against the catalogue, every row read, every key's
// column against the row's fields. The check command's exit code.
int check_table(FileDescriptor& file);

int cmd_copy(const std::vector<std::string>& args);

}  // namespace tolveca::data_tool
