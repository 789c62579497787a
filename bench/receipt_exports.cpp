// PROCESSRECEIPT of a 20-line receipt through the exports, as a host calls it: the development proxy on
// 127.0.0.1:5001 answers at once and the SMAC answer comes from the host callback. Its median is printed
// next to the medians of two lean programs run in the same run, interleaved call by call:
// - the floor: the work a receipt cannot do without, done plainly: the request from UTF-16, parsed with
//   pugixml, the JSON request built, a loopback connect to the numeric address, one send, read to the
//   close, the reply parsed, the counters read once and written once (temporary file, fsync, rename), the
//   journal created (the request edited and printed), fifteen log lines appended to an open file in one
//   write, and the answer back to UTF-16;
// - the floor with the receipt's record: the same, and the durable record a receipt keeps since a host that
//   dies must never lose an accepted receipt: the counters read before the cashier is asked, the request
//   written to a kept file and synced (fdatasync) before it is sent, the reply added and synced before the
//   counting, the counters' folder synced after the rename, the record cleared at the end: the durable
//   work of the library's receipt, so that on a disk the two differ by the library's own work only;
// - the bare program: the same exchange and the durable file work only (counters read, locked, replaced
//   atomically; the journal file written atomically).
// Then 10,000 receipts on one handle show how resident memory grows after the first 100, and 1,000 more
// OPENs what the process holds (descriptors, threads, memory) right after them and once idle. The counts
// are the arguments: bench_receipt_exports [samples] [receipts] [opens].
//
// The data folder is made under the build folder (a real disk; /tmp may be memory), or under
// $QZFP_BENCH_DIR when set: point it at a tmpfs to see the work without the disk's sync cost
// (scripts/bench-lean.sh mounts one and runs everything three times).

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
using namespace qzbench;
using Clock = std::chrono::steady_clock;
using Bstr = char16_t*;
using OpenFn = std::int32_t (*)(Bstr, std::int32_t*, Bstr*);
using ProcessFn = std::int32_t (*)(Bstr, Bstr*, Bstr*);
using SetCallbackFn = void (*)(int (*)(void*, const char*, const char*, unsigned, unsigned), void*);

extern "C" int AnswerYes(void*, const char*, const char*, unsigned, unsigned) { return 0; }

class ProxySimulator {
 public:
  ProxySimulator() {
    // A proxy started by the caller (to keep it out of a trace of this process) is used as it is.
    if (getenv("QZFP_BENCH_EXTERNAL_PROXY") != nullptr) return;
    int out[2];
    Check(pipe(out) == 0, "pipe");
    fPid = fork();
    if (fPid == 0) {
      dup2(out[1], 1);
      execl(QZ_BINARY_DIR "/tools/velmo-proxy-sim/velmo-proxy-sim", "velmo-proxy-sim", "--log", "/dev/null",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
    }
    close(out[0]);
  }
  ~ProxySimulator() {
    if (fPid < 0) return;
    kill(fPid, SIGTERM);
    waitpid(fPid, nullptr, 0);
  }

 private:
  pid_t fPid = -1;
};

std::string ReceiptBody() {
  std::ostringstream lines;
  for (int i = 1; i <= 20; ++i) {
    lines << "<ProductSale><Code>A" << i << "</Code><Description>Articolo " << i
          << "</Description><Quantity>1</Quantity><Price>1.25</Price><Amount>1.25</Amount>"
             "<TaxCode>1</TaxCode><Department>1</Department></ProductSale>";
  }
  return "<Receipt><Type>Sale</Type><SubType></SubType><TotalAmount>25.00</TotalAmount><Lines>" +
         lines.str() +
         "</Lines><Taxes><Tax><Type>VAT</Type><Code>1</Code><Rate>22</Rate><TaxableAmount>20.49</"
         "TaxableAmount>"
         "<TaxAmount>4.51</TaxAmount><TotalAmount>25.00</TotalAmount></Tax></Taxes><Payments><Payment>"
         "<Type>Cash</Type><Amount>25.00</Amount></Payment></Payments><TrailerMessages><Text>"
         "<Alignment>Left</Alignment><Value>Grazie</Value><Size>1</Size></Text></TrailerMessages></Receipt>";
}

std::string Envelope(int aHandle, const std::string& aBody, const std::string& aLogId = "bench") {
  std::string handle = aHandle > 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : "";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ReceiptPrinterManager><Type>FP</Type>"
         "<Driver>QZFP_VELMO_10</Driver><Method>M</Method><LogId>" +
         aLogId + "</LogId>" + handle +
         "<Parameters><Processor>QZFP_VELMO_10</Processor><FPTillSerial>BR</FPTillSerial></Parameters>" +
         aBody + "</ReceiptPrinterManager>";
}

class Host {
 public:
  explicit Host(const fs::path& aFolder) {
    fs::create_directories(aFolder / "data");
    fs::create_directories(aFolder / "app");
    setenv("QZFP_DATA_ROOT", ((aFolder / "data").string() + "/").c_str(), 1);
    setenv("QZFP_APP_DIR", ((aFolder / "app").string() + "/").c_str(), 1);
    fLibrary = dlopen(QZ_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (fLibrary == nullptr) throw std::runtime_error(dlerror());
    fOpen = reinterpret_cast<OpenFn>(dlsym(fLibrary, "OPEN"));
    fReceipt = reinterpret_cast<ProcessFn>(dlsym(fLibrary, "PROCESSRECEIPT"));
    fZReport = reinterpret_cast<ProcessFn>(dlsym(fLibrary, "PROCESSZREPORT"));
    fAlloc = reinterpret_cast<Bstr (*)(const char16_t*, std::uint32_t)>(dlsym(fLibrary, "SysAllocStringLen"));
    fFree = reinterpret_cast<void (*)(Bstr)>(dlsym(fLibrary, "SysFreeString"));
    reinterpret_cast<SetCallbackFn>(dlsym(fLibrary, "QZFP_SetConfirmCallback"))(&AnswerYes, nullptr);
    Bstr request = Text(Envelope(0, ""));
    Bstr error = nullptr;
    std::int32_t handle = 0;
    Check(fOpen(request, &handle, &error) == 0, "OPEN");
    fFree(request);
    fRequest = Text(Envelope(handle, ReceiptBody()));
    fZRequest = Text(Envelope(handle, ""));
  }
  ~Host() {
    fFree(fRequest);
    fFree(fZRequest);
    dlclose(fLibrary);
  }
  std::size_t Receipt() {
    Bstr output = nullptr;
    Bstr error = nullptr;
    if (fReceipt(fRequest, &output, &error) != 0) {
      throw std::runtime_error("PROCESSRECEIPT failed: " + qztext::Utf16ToUtf8(error ? error : u""));
    }
    std::size_t size = qztext::Utf16ToUtf8(output).size();
    fFree(output);
    return size;
  }
  // One more processor for the till, with a connection log of its own.
  void Open(const std::string& aLogId) {
    Bstr request = Text(Envelope(0, "", aLogId));
    Bstr error = nullptr;
    std::int32_t handle = 0;
    Check(fOpen(request, &handle, &error) == 0, "OPEN");
    fFree(request);
  }
  // A day holds at most 9,998 receipts (the 9,999th would take the Z snapshot's journal name).
  void ZReport() {
    Bstr output = nullptr;
    Bstr error = nullptr;
    Check(fZReport(fZRequest, &output, &error) == 0, "PROCESSZREPORT");
    fFree(output);
    fFree(error);
  }

 private:
  Bstr Text(const std::string& aText) const {
    std::u16string units = qztext::Utf8ToUtf16(aText);
    return fAlloc(units.data(), static_cast<std::uint32_t>(units.size()));
  }
  void* fLibrary = nullptr;
  OpenFn fOpen = nullptr;
  ProcessFn fReceipt = nullptr;
  ProcessFn fZReport = nullptr;
  Bstr (*fAlloc)(const char16_t*, std::uint32_t) = nullptr;
  void (*fFree)(Bstr) = nullptr;
  Bstr fRequest = nullptr;
  Bstr fZRequest = nullptr;
};

// ---- the bare program: the same exchange and the same durable writes, by hand ----

std::string ExchangeWithProxy(const std::string& aRequest) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5001);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Check(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
  Check(send(fd, aRequest.data(), aRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(aRequest.size()),
        "send");
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return reply;
}

class BareReceipt {
 public:
  explicit BareReceipt(const fs::path& aFolder) : fFolder(aFolder / "bare") {
    fs::create_directories(fFolder / "Processed");
    fCounters = fFolder / "counters.actual.fprc";
    ReplaceDurably(fCounters, std::string(700, 'c'));
  }
  void Run(std::size_t aJournalSize) {
    ReadWholeFile(fCounters);  // refresh before the question
    const std::string reply = ExchangeWithProxy(
        R"({"type":"smac","data":{"isPresent":true,"amount":25,"numberPieces":20,"numberDocument":1,"typeDocument":"SC"}})");
    if (reply.empty()) throw std::runtime_error("empty proxy reply");
    int lock = open((fCounters.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    Check(lock >= 0 && flock(lock, LOCK_EX) == 0, "lock");
    std::string counters = ReadWholeFile(fCounters);
    ReplaceDurably(fCounters, counters);
    flock(lock, LOCK_UN);
    close(lock);
    const fs::path day = fFolder / "Processed" / "20261210";
    fs::create_directories(day);
    ReplaceDurably(day / "0001-0001.fprd", std::string(aJournalSize, 'j'));
  }

 private:
  fs::path fFolder;
  fs::path fCounters;
};

// ---- the floor: the receipt's necessary work, done plainly ----

std::string FromUtf16(const char16_t* aText, std::size_t aLength) {
  std::string out;
  out.reserve(aLength);
  for (std::size_t i = 0; i < aLength; ++i) {
    const char16_t unit = aText[i];
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

std::u16string ToUtf16(const std::string& aText) {
  std::u16string out;
  out.reserve(aText.size());
  for (const char c : aText) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

void WriteAllTo(int aFile, const std::string& aText) {
  Check(write(aFile, aText.data(), aText.size()) == static_cast<ssize_t>(aText.size()), "write");
}

class FloorReceipt {
 public:
  FloorReceipt(const fs::path& aFolder, const std::u16string& aRequest, bool aWithRecord)
      : fFolder(aFolder / (aWithRecord ? "floor-record" : "floor")), fRequest(aRequest) {
    fs::create_directories(fFolder / "Processed" / "20261210");
    fs::create_directories(fFolder / "LogFiles");
    fCounters = fFolder / "counters.actual.fprc";
    ReplaceDurably(fCounters, std::string(700, 'c'));
    fLog =
        open((fFolder / "LogFiles" / "floor.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    Check(fLog >= 0, "open log");
    if (aWithRecord) {
      fRecord = open((fFolder / "receipt.record").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
      Check(fRecord >= 0, "open record");
    }
  }
  ~FloorReceipt() {
    close(fLog);
    if (fRecord >= 0) close(fRecord);
  }

  std::size_t Run() {
    const std::string request = FromUtf16(fRequest.data(), fRequest.size());
    pugi::xml_document document;
    Check(static_cast<bool>(document.load_buffer(request.data(), request.size())), "parse");
    const pugi::xml_node receipt = document.document_element().child("Receipt");
    const pugi::xml_node lines = receipt.child("Lines");
    const auto pieces = std::distance(lines.children().begin(), lines.children().end());
    nlohmann::ordered_json json;
    json["type"] = "smac";
    json["data"] = {{"isPresent", true},
                    {"amount", receipt.child("TotalAmount").text().as_double()},
                    {"numberPieces", pieces},
                    {"numberDocument", ++fNumber},
                    {"typeDocument", "SC"}};
    const std::string proxyRequest = json.dump();
    std::size_t recordEnd = 0;
    if (fRecord >= 0) {
      ReadWholeFile(fCounters);  // the checks before the cashier is asked
      nlohmann::json line = {{"event", "sent"}, {"proxyRequest", proxyRequest}, {"receiptXml", request}};
      const std::string text = line.dump() + "\n";
      Check(pwrite(fRecord, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()), "record");
      Check(fdatasync(fRecord) == 0, "fdatasync record");
      recordEnd = text.size();
    }
    const std::string reply = ExchangeWithProxy(proxyRequest);
    if (fRecord >= 0) {
      const std::string text = nlohmann::json({{"event", "reply"}, {"reply", reply}}).dump() + "\n";
      Check(pwrite(fRecord, text.data(), text.size(), static_cast<off_t>(recordEnd)) ==
                static_cast<ssize_t>(text.size()),
            "record reply");
      Check(fdatasync(fRecord) == 0, "fdatasync reply");
    }
    const nlohmann::json answer = nlohmann::json::parse(reply, nullptr, false);
    Check(!answer.is_discarded(), "reply");

    const int lock = open(fCounters.c_str(), O_RDWR | O_CLOEXEC);
    Check(lock >= 0 && flock(lock, LOCK_EX) == 0, "lock");
    const std::string counters = ReadWholeFile(fCounters);
    fs::path temporary = WriteTemporary(fCounters, counters);
    Check(rename(temporary.c_str(), fCounters.c_str()) == 0, "rename");
    // With the record, the counters' new name must be durable before the record can be let go.
    if (fRecord >= 0) SyncFolder(fFolder);
    flock(lock, LOCK_UN);
    close(lock);

    document.document_element().append_child("ZRepNumber").text().set(1);
    document.document_element().append_child("ReceiptNumber").text().set(fNumber);
    std::ostringstream printed;
    document.save(printed, "", pugi::format_raw);
    const std::string journal = printed.str();
    const fs::path journalPath = fFolder / "Processed" / "20261210" / (std::to_string(fNumber) + ".fprd");
    const int file = open(journalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    Check(file >= 0, "journal");
    WriteAllTo(file, journal);
    Check(fsync(file) == 0, "fsync journal");
    close(file);
    SyncFolder(journalPath.parent_path());

    std::string log;
    for (int i = 0; i < 15; ++i) {
      log += "2026-12-10 10:00:00:000 - Receipt step " + std::to_string(i) + "\r\n";
    }
    WriteAllTo(fLog, log);
    if (fRecord >= 0) Check(pwrite(fRecord, "", 1, 0) == 1, "clear record");
    return ToUtf16(journal).size();
  }

 private:
  fs::path fFolder;
  fs::path fCounters;
  std::u16string fRequest;
  int fLog = -1;
  int fRecord = -1;
  int fNumber = 0;
};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::size_t EntriesIn(const char* aFolder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(aFolder), fs::directory_iterator()));
}

void PrintProcessFigures(const char* aWhen) {
  std::printf("%s: %zu file descriptors, %zu threads, %ld KiB resident\n", aWhen, EntriesIn("/proc/self/fd"),
              EntriesIn("/proc/self/task"), ResidentKiB());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "bench_receipt_exports [samples] [receipts] [opens]\n"
        "  PROCESSRECEIPT next to the floor program and the bare program, interleaved; then memory, "
        "descriptors\n"
        "  and threads after many receipts and OPENs. The data folder is under the build folder (a real "
        "disk)\n"
        "  or under $QZFP_BENCH_DIR. On tmpfs:\n"
        "    mkdir -p /mnt/qzfp-bench && mount -t tmpfs tmpfs /mnt/qzfp-bench\n"
        "    QZFP_BENCH_DIR=/mnt/qzfp-bench bench_receipt_exports 300 0 0\n"
        "  scripts/bench-lean.sh does that and the other lean-driver measurements, three runs each.\n"
        "bench_receipt_exports --receipts N\n"
        "  N receipts through the library and nothing else (for strace -f -c; with\n"
        "  QZFP_BENCH_EXTERNAL_PROXY set, a proxy already listening is used instead of a child's).\n");
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "--receipts") == 0) {
    const fs::path folder = MakeBenchFolder("bench-receipt");
    try {
      ProxySimulator proxy;
      Host host(folder);
      host.Receipt();
      for (int i = std::atoi(argv[2]); i > 0; --i) host.Receipt();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_receipt_exports: %s\n", e.what());
      fs::remove_all(folder);
      return 1;
    }
    fs::remove_all(folder);
    return 0;
  }
  const int samples = argc > 1 ? std::atoi(argv[1]) : 300;
  const int soak = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int opens = argc > 3 ? std::atoi(argv[3]) : 1000;
  const fs::path folder = MakeBenchFolder("bench-receipt");
  try {
    ProxySimulator proxy;
    Host host(folder);
    BareReceipt bare(folder);
    const std::u16string request = qztext::Utf8ToUtf16(Envelope(1, ReceiptBody()));
    FloorReceipt floor(folder, request, false);
    FloorReceipt floorWithRecord(folder, request, true);
    const std::size_t journalSize = host.Receipt();  // warm up: folders, settings, first connection
    bare.Run(journalSize);
    floor.Run();
    floorWithRecord.Run();

    std::vector<double> library, lean, leanWithRecord, baseline;
    for (int i = 0; i < samples; ++i) {
      library.push_back(Microseconds([&] { host.Receipt(); }));
      lean.push_back(Microseconds([&] { floor.Run(); }));
      leanWithRecord.push_back(Microseconds([&] { floorWithRecord.Run(); }));
      baseline.push_back(Microseconds([&] { bare.Run(journalSize); }));
    }
    const double libraryMedian = Median(library);
    const double floorMedian = Median(lean);
    const double floorWithRecordMedian = Median(leanWithRecord);
    const double bareMedian = Median(baseline);
    std::printf("data folder %s\n", folder.c_str());
    std::printf("PROCESSRECEIPT (20 lines) median: %.1f us over %d calls\n", libraryMedian, samples);
    std::printf("floor program median: %.1f us\n", floorMedian);
    std::printf("floor with the receipt's record median: %.1f us\n", floorWithRecordMedian);
    std::printf("bare exchange + durable writes median: %.1f us\n", bareMedian);
    std::printf("ratio to the floor: %.2f (target on tmpfs at most 1.5)\n", libraryMedian / floorMedian);
    std::printf("ratio to the floor with the receipt's record: %.2f (target on tmpfs at most 1.5)\n",
                libraryMedian / floorWithRecordMedian);
    std::printf("ratio to the bare program: %.2f (target on a disk at most 1.1)\n",
                libraryMedian / bareMedian);
    if (soak <= 0) {
      fs::remove_all(folder);
      return 0;
    }

    for (int i = 0; i < 100; ++i) host.Receipt();
    const long after100 = ResidentKiB();
    for (int i = 100; i < soak; ++i) {
      if (i % 5000 == 0) host.ZReport();
      host.Receipt();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the log thread drain
    const long afterAll = ResidentKiB();
    std::printf(
        "resident memory after 100 receipts: %ld KiB; after %d: %ld KiB; growth %ld KiB (target < 1024)\n",
        after100, soak, afterAll, afterAll - after100);
    PrintProcessFigures("after the receipts");

    // Every OPEN keeps its processor and its log writer; an idle writer's thread ends by itself.
    for (int i = 0; i < opens; ++i) host.Open("open" + std::to_string(i));
    PrintProcessFigures(("right after " + std::to_string(opens) + " more OPENs").c_str());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    PrintProcessFigures("5 s later");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_receipt_exports: %s\n", e.what());
    fs::remove_all(folder);
    return 1;
  }
  fs::remove_all(folder);
  return 0;
}
