#pragma once
// An in-memory PC running DOS, for running the program in tests: drives,
// directories and files in plain containers, the DOS devices opened by name,
// every DOS call recorded, and failures injected at the Nth call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_memory.h"
#include "platform/platform.h"

namespace verider::sim {

/// The calls the machine records. Those up to free_memory are the DOS
/// operations that a test can make fail.
enum class Op {
  open,
  create,
  close,
  read,
  write,
  device_info,
  set_device_info,
  find_first,
  drive_exists,
  current_directory,
  set_serial_settings,
  allocate_memory,
  free_memory,
  version,
  command_tail,
  environment,
  current_drive,
  handle_is_remote,
  extended_error,
  identity,
  handle_identity,
  standard_output_identity,
  printer_port,
  console_output,
  send_console_output_to_standard_error,
  tell_failure,
  flush_and_wait_key,
  flush_keyboard,
  break_checking,
  set_break_checking,
  get_vector,
  set_vector,
  equipment_list,
  terminate,
};

/// One DOS call (or BIOS call outside the display) as the machine took it.
/// Only the fields of its operation are set; the others keep their defaults.
struct Call {
  Op op;
  std::string path{};         ///< find_first, open, create, identity: as passed; tell_failure: the text
  Handle handle = 0;          ///< the calls on a handle
  uint16_t mode = 0;          ///< open: the mode; find_first, create: the attributes; set_device_info: the word
  size_t count = 0;           ///< read, write: the bytes asked for; allocate_memory: the paragraphs
  uint8_t drive = 0;          ///< drive_exists, current_directory (0 = current, 1 = A)
  uint8_t interrupt = 0;      ///< get_vector, set_vector
  FarPointer handler{};       ///< set_vector
  uint16_t segment = 0;       ///< free_memory
  uint8_t printer = 0;        ///< printer_port
  uint8_t byte = 0;           ///< console_output
  bool on = false;            ///< set_break_checking
  uint8_t exit_code = 0;      ///< terminate
  SerialSettings settings{};  ///< set_serial_settings

  /// The call as one line, such as "open C:\\WORK\\R.TXT 40", "create
  /// C:\\S.KPX", "read 5 512", "write 6 0", "close 6", "find_first C:\\*.* 0",
  /// "set_device_info 5 00a0", "get_vector 23", "set_vector 23 1f3c:0a20",
  /// "console_output 0d", "terminate 0": paths as passed, modes, attributes,
  /// bytes, interrupts and segments in hex, handles, drives and counts in
  /// decimal.
  std::string text() const;
  friend bool operator==(const Call&, const Call&) = default;
};

/// The BIOS display calls the machine records.
enum class BiosOp { set_mode, set_cursor_shape, set_cursor_position, scroll_up, write_cells };

/// One call that changes the display; only the fields of its operation are set.
struct BiosCall {
  BiosOp op;
  uint8_t mode = 0;          ///< set_mode
  CursorShape shape{};       ///< set_cursor_shape
  CellPosition position{};   ///< set_cursor_position; write_cells: the first cell
  Window window{};           ///< scroll_up
  uint8_t lines = 0;         ///< scroll_up
  uint8_t attribute = 0;     ///< scroll_up, write_cells
  std::string characters{};  ///< write_cells

  /// The call as one line, such as "set_mode 03", "set_cursor_shape 2707",
  /// "set_cursor_position 17 0", "scroll_up 0 0 23 79 1 07", "write_cells 3 0
  /// 07 TEXT": numbers in hex, rows and columns in decimal.
  std::string text() const;
};

/// The lines of calls, for comparing whole sequences.
std::vector<std::string> texts(const std::vector<Call>& calls);
std::vector<std::string> texts(const std::vector<BiosCall>& calls);
/// The calls of one operation, in order.
std::vector<Call> calls_of(const std::vector<Call>& calls, Op op);

/// For test failure messages.
void PrintTo(const Call& call, std::ostream* out);

/// The machine's state is public so that a test sets it up and reads it back
/// directly. Set-up calls given a path that cannot name an entry (a drive that
/// does not exist, a file where a directory should be) throw
/// std::invalid_argument: that is a fault of the test, not of the program.
class SimMachine : public Dos, public Bios {
 public:
  /// Drives A:, B: and C: exist; the current drive is C:; every current
  /// directory is the root; DOS 5.00; standard input and output are the
  /// console.
  SimMachine();
  Platform platform() { return Platform{*this, *this}; }

  // --- the machine's state, set up by a test ---
  DosVersion dos_version{5, 0};
  std::string tail;                      ///< command_tail() gives it cut to 126 bytes, then CR.
  std::vector<std::string> env;          ///< environment()
  bool stdout_redirected = false;        ///< device_info(1) is 0000h when set, else 80D3h.
  bool stdin_redirected = false;         ///< device_info(0) likewise.
  /// The file standard output is redirected to, for standard_output_identity();
  /// what the program writes there is still captured in standard_output, or
  /// in standard_error once the program has sent it there.
  std::optional<std::string> stdout_file;
  bool break_flag = false;               ///< break_checking() and set_break_checking()
  /// The interrupt vectors (interrupt_vector() and set_interrupt_vector()),
  /// each with a handler of its own at start. When the program starts (its
  /// first call), vector 23h is noted, as DOS notes it in the PSP;
  /// terminate() puts it back.
  std::array<FarPointer, 256> vectors;
  uint16_t equipment = equipment::kCoprocessor;  ///< equipment_list()
  /// Keys pressed during a wait: flush_and_wait_key() takes the first (0 when
  /// none). After a 0 (the first byte of an extended key) the next byte is
  /// waiting in the type-ahead, where the next flush drops it.
  std::deque<uint8_t> keys;
  /// Type-ahead present before a wait: flush_and_wait_key() and
  /// flush_keyboard() drop it.
  std::deque<uint8_t> key_ahead;
  /// The BIOS printer port words of printers 1-3 (printer_port()); 0 = none.
  std::array<uint16_t, 3> printer_ports{};
  /// DOS devices ("LPT2") that handle_is_remote() reports as redirected.
  std::set<std::string> remote_devices;
  /// Serial ports ("COM2") that are not there: set_serial_settings() fails
  /// with 2 on them.
  std::set<std::string> missing_ports;

  /// Another existing drive, with an empty root.
  void add_drive(char letter);
  /// drive_exists, current_directory, find_first, open and create on this
  /// drive fail with the critical error "not ready" (a disk).
  void set_drive_not_ready(char letter);
  void set_current_drive(char letter);
  /// dir as "WORK\\SUB" (no drive, no leading backslash); makes the directories.
  void set_current_directory(char drive, std::string dir);
  /// path as "C:\\WORK\\SUB": makes it and its parents.
  void add_directory(std::string path);
  /// Makes the file (and its parents), or replaces the contents of an existing one.
  void add_file(std::string path, std::string bytes, uint8_t attributes = attribute::kArchive);
  /// A second name for the existing file or directory target: same contents, same identity.
  void add_link(std::string path, std::string target);
  /// The bytes of a file; none for a directory, a device or a missing path.
  std::optional<std::string> file(std::string_view path) const;
  /// The attributes of a file or directory; none for a missing path.
  std::optional<uint8_t> attributes(std::string_view path) const;
  /// current_directory() on this drive fails with 15.
  void set_current_directory_unreadable(char drive);

  // --- the display ---
  VideoMode video{3, 80, 0};                ///< video_mode()
  std::optional<uint8_t> last_row_answer = 24;  ///< last_row()
  Adapter adapter_kind = Adapter::vga;      ///< adapter()
  /// The cursor of the page shown (every page shares it) and its shape.
  CursorState cursor_state;
  bool shows_display = true;                ///< console_shows_display()
  /// The screen: one string per row, `video.columns` bytes each, of the
  /// character bytes and of their attributes. While standard output is not
  /// redirected, console_output() also writes here at the cursor, as the
  /// BIOS's teletype output does.
  std::vector<std::string> screen_text;
  std::vector<std::string> screen_attributes;
  /// Sets the display's mode, rows and adapter; the screen becomes blanks
  /// with attribute 07h, the cursor stays.
  void set_display(VideoMode mode, uint8_t rows, Adapter adapter);
  /// The rows of the screen with their trailing blanks cut and the blank
  /// rows at the end dropped, joined by "\n".
  std::string screen() const;
  /// Every call that changes the display, in order.
  std::vector<BiosCall> bios_calls;
  int cursor_reads = 0;  ///< cursor() calls

  // --- injection ---
  /// The nth next call (1 = the very next) of op, one of those up to
  /// free_memory, fails with this failure, once. Writes to standard output
  /// (handle 1) are never counted or failed.
  void fail(Op op, DosFailure failure, int nth = 1);
  /// Like fail() with nth 1, counting only the calls of op (open, create or
  /// find_first) whose path is path once both are normalised.
  void fail_path(Op op, std::string path, DosFailure failure);
  /// Just before the nth next call of op (open or create) whose path is
  /// path, path becomes a second name of target, replacing what it named:
  /// as another program may link a name while the run is between its look
  /// at the directory and its open.
  void link_before(Op op, std::string path, std::string target, int nth = 1);
  /// Like fail(), but the call throws std::bad_alloc, as a host that runs
  /// out of memory in it does, before it does anything.
  void fail_allocation(Op op, int nth = 1);
  /// The nth next write call (standard output not counted) accepts only
  /// accepted bytes: it succeeds with that smaller count, as DOS reports a
  /// full disk.
  void short_write(int nth, uint16_t accepted);
  /// The most reads that read_view() shows at a time, so that a test puts
  /// the ends of what the program sees in place where it likes.
  size_t view_reads = SIZE_MAX;
  /// The bytes of every file arrive in pieces, as through a pipe, each
  /// ending at one of these offsets: a read gives no byte of the piece after
  /// the one its first byte lies in, so it may give fewer bytes than asked
  /// before the end, and read_view() shows whole reads inside that piece
  /// only.
  std::set<size_t> piece_ends;
  /// When non-zero, extended_error() gives it (until changed); otherwise the
  /// code of the last failed call.
  uint16_t next_extended_error = 0;
  /// open and create fail with 4 when this many handles are open, 0-4 included.
  uint16_t handle_limit = 20;

  // --- what the program did ---
  /// Every byte written to handle 1 and every console_output() byte, in order,
  /// until send_console_output_to_standard_error().
  std::string standard_output;
  /// The bytes for standard output after send_console_output_to_standard_error().
  std::string standard_error;
  /// Bytes written to a DOS device opened by name ("NUL", "CON", "LPT1", ...;
  /// PRN is LPT1 and AUX is COM1). Writes to handles 0 and 2 go to CON, to 3
  /// to COM1 and to 4 to LPT1.
  std::string device_output(std::string_view device) const;
  /// Every DOS call, and the BIOS's equipment list and printer ports, in order.
  std::vector<Call> calls;
  /// Called with each call as it is recorded, before the call does anything:
  /// a test looks at the machine in the middle of a run.
  std::function<void(const Call&)> on_call;
  std::optional<uint8_t> exit_code;  ///< set by terminate()
  /// What each tell_failure() told, in order.
  std::vector<std::string> failures_told;
  int key_waits = 0;                 ///< flush_and_wait_key() calls
  /// Handles open beyond the standard ones (0-4).
  size_t open_handles() const;
  /// The settings each serial port was last given ("COM1").
  std::map<std::string, SerialSettings> serial_settings;
  /// Blocks of DOS memory allocated and not freed.
  size_t memory_blocks() const { return memory_.block_count(); }
  /// Every file and directory, each under every name it has, as
  /// "C:\\WORK\\R.TXT" (a root as "C:\\"), in order.
  std::vector<std::string> paths() const;

  // --- Dos ---
  DosVersion version() override;
  std::string command_tail() override;
  std::vector<std::string> environment() override;
  uint8_t current_drive() override;
  DosResult<bool> drive_exists(uint8_t drive) override;
  DosResult<std::string> current_directory(uint8_t drive) override;
  DosResult<void> find_first(std::string_view path, uint8_t attributes, FindRecord& record) override;
  DosResult<Handle> open(std::string_view path, uint8_t mode) override;
  DosResult<Handle> create(std::string_view path, uint16_t attributes) override;
  DosResult<void> close(Handle handle) override;
  DosResult<uint16_t> read(Handle handle, std::span<uint8_t> into) override;
  DosResult<uint16_t> write(Handle handle, std::span<const uint8_t> from) override;
  /// The file's bytes from its position: the reads up to the next one that
  /// is to fail (or to run out of memory), at most view_reads of them; not
  /// recorded. take_reads() records each read made of them as read() does,
  /// counting it towards the failures to come.
  std::span<const uint8_t> read_view(Handle handle, uint16_t read_size) override;
  void take_reads(Handle handle, uint16_t read_size, size_t count) override;
  DosResult<uint16_t> device_info(Handle handle) override;
  DosResult<void> set_device_info(Handle handle, uint16_t info) override;
  DosResult<bool> handle_is_remote(Handle handle) override;
  DosResult<void> set_serial_settings(Handle handle, const SerialSettings& settings) override;
  uint16_t extended_error() override;
  std::optional<FileIdentity> identity(std::string_view path) override;
  std::optional<FileIdentity> handle_identity(Handle handle) override;
  std::optional<FileIdentity> standard_output_identity() override;
  void send_console_output_to_standard_error() override;
  void tell_failure(std::string_view what) override;
  DosResult<uint16_t> allocate_memory(uint16_t paragraphs) override;
  DosResult<void> free_memory(uint16_t segment) override;
  std::span<uint8_t> memory_block(uint16_t segment) override;
  void console_output(uint8_t byte) override;
  uint8_t flush_and_wait_key() override;
  void flush_keyboard() override;
  bool break_checking() override;
  void set_break_checking(bool on) override;
  FarPointer interrupt_vector(uint8_t number) override;
  void set_interrupt_vector(uint8_t number, FarPointer handler) override;
  void terminate(uint8_t exit_code) override;

  // --- Bios ---
  VideoMode video_mode() override { return video; }
  std::optional<uint8_t> last_row() override { return last_row_answer; }
  Adapter adapter() override { return adapter_kind; }
  CursorState cursor(uint8_t) override {
    ++cursor_reads;
    return cursor_state;
  }
  bool console_shows_display() override { return shows_display; }
  uint16_t equipment_list() override;
  void set_mode(uint8_t mode) override;
  void set_cursor_shape(CursorShape shape) override;
  void set_cursor_position(uint8_t page, CellPosition position) override;
  void scroll_up(Window window, uint8_t lines, uint8_t attribute) override;
  void write_cells(uint8_t page, CellPosition at, std::string_view characters, uint8_t attribute) override;
  uint16_t printer_port(uint8_t printer) override;

 private:
  /// Where the piece holding the byte at `position` of a file of `size`
  /// bytes ends (piece_ends).
  size_t piece_end(size_t position, size_t size) const;
  using NodeId = uint64_t;
  /// A file or directory; several names may share one (links).
  struct Node {
    uint8_t attributes = attribute::kArchive;
    std::string bytes;
  };
  struct Drive {
    std::string current;  // "WORK\\SUB"
    bool ready = true;
    bool current_readable = true;
  };
  /// A path taken apart: drive letter and components, "." and ".." resolved.
  struct Resolved {
    char drive = 'C';
    std::vector<std::string> parts;
  };
  /// What an open or create reaches: a device name, or the key of an entry
  /// whose parent directories exist.
  struct Target {
    std::string device;  // as device_output() knows it
    uint16_t info = 0;   // the device's information word
    std::string key;
  };
  struct OpenFile {
    std::optional<NodeId> node;  // none: a device
    std::string device;          // "CON", "LPT1", ...
    int standard = -1;           // 0 or 1 for standard input and output
    uint8_t access = 2;          // 0 read, 1 write, 2 both
    size_t position = 0;
    uint16_t info = 0;
    char drive = 0;              // of a file
  };
  struct PendingLink {
    Op op;
    std::string path;
    std::string target;
    int countdown;
  };
  struct Injection {
    Op op;
    std::optional<std::string> path;
    int countdown;
    DosFailure failure;
    bool out_of_memory = false;
  };
  struct ShortWrite {
    int countdown;
    uint16_t accepted;
  };

  std::optional<Resolved> resolve(std::string_view path) const;
  static std::string key_of(const Resolved& resolved, size_t part_count);
  static std::string key_of(const Resolved& resolved) { return key_of(resolved, resolved.parts.size()); }
  Resolved resolve_for_setup(std::string_view path) const;
  /// Makes the first part_count components directories, where they are not yet.
  void make_directories(const Resolved& resolved, size_t part_count);
  const Node* node_at(const std::string& key) const;
  bool is_directory(const std::string& key) const;
  /// The path resolved on a drive that exists and is ready.
  DosResult<Resolved> reach(std::string_view path) const;
  DosResult<Target> locate(std::string_view path) const;
  /// The path ends in a name of blanks only, which DOS neither finds nor makes.
  static bool blank_name(const Target& target);
  uint16_t info_word(const OpenFile& file) const;
  bool same_path(std::string_view a, std::string_view b) const;
  std::optional<DosFailure> injected(Op op, std::string_view path = {});
  /// Makes the links due before this call of op on path.
  void make_links_due(Op op, std::string_view path);
  DosFailure failed(DosFailure failure);
  DosResult<Handle> open_handle(OpenFile file);
  Drive& drive_for_setup(char letter);
  void record(Call call);
  void move_up(Window window, uint8_t lines, uint8_t attribute);
  struct TeletypeOnScreen;
  void teletype(uint8_t byte);

  std::map<char, Drive> drives_;
  char current_drive_ = 'C';
  std::map<std::string, NodeId> names_;  // normalised full path ("C:\\WORK\\R.TXT") to its node
  std::map<NodeId, Node> nodes_;
  NodeId next_node_ = 1;
  std::map<Handle, OpenFile> handles_;
  std::map<std::string, std::string> device_output_;
  std::vector<Injection> injections_;
  std::vector<ShortWrite> short_writes_;
  std::vector<PendingLink> pending_links_;
  uint16_t last_error_ = 0;
  DosMemory memory_;
  /// Vector 23h as the program found it at its start.
  std::optional<FarPointer> break_exit_at_start_;
  /// send_console_output_to_standard_error() has been called.
  bool to_standard_error_ = false;
};

}  // namespace verider::sim
