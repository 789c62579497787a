// qzfp-host audit on a till of 10,000 receipts: five Z periods of 2,000 receipts each (sales, refunds and
// voids), their Z snapshots and the counters, laid out as the driver writes them. Each iteration runs the
// command as an operator does, a process of its own, and waits for its verdict (which must be that the
// books agree). "cold" first drops the till's files from the page cache, as after a reboot.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"

// posix_spawn hands this environment to the child, so the audit runs with the same variables as
// the benchmark process.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Five periods of 2,000 receipts give the 10,000 reported in the receipts counter. Receipt files
// are named by Four(n), so kReceiptsPerPeriod must stay below 9,999 or a receipt would take the
// name of the period's 9999 snapshot.
constexpr int kPeriods = 5;
constexpr int kReceiptsPerPeriod = 2000;
// One value serves as the till's folder name, the command's last argument and the TillSerial of
// every journal and counters file, so the three always agree.
constexpr const char* kTill = "80E0000001";

// Takes the number modulo 10,000 and zero-pads it to four digits: 7 gives "0007" and 12345 gives
// "2345".
std::string Four(int aNumber) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", aNumber % 10000);
  return text;
}

// A journal file as the driver writes it: the host's request with the number, the Z number, the proxy's
// ticket and the leader line written in.
std::string Journal(int aZ, int aNumber, const char* aType, const std::string& aAmount) {
  // Fixed text is joined around the arguments. The amount goes into the receipt total, the tax
  // total and the single cash payment. The number goes into the trailer text and the Number
  // element, and aZ into ZReportNumber.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ReceiptPrinterManager "
         "Version=\"1.0\"><Type>FiscalPrinter</"
         "Type><Driver>QZFP_VELMO_10</Driver><Method>PROCESSRECEIPT</Method><LogId>TILL01</LogId><Handle>1</"
         "Handle><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>5001</Port></Connection>"
         "<Parameters><Processor>QZFP_VELMO_10</Processor><FPTillSerial>" +
         std::string(kTill) + "</FPTillSerial></Parameters><Receipt><Type>" + aType +
         "</Type><SubType/><StoreCode>0042</StoreCode><TillCode>01</TillCode><OperatorCode>MARIO</"
         "OperatorCode><TotalAmount>" +
         aAmount +
         "</TotalAmount><CurrencyCode>EUR</CurrencyCode><Lines><ProductSale><Code>1001</"
         "Code><Description>Caffe "
         "espresso</Description><Quantity>2</Quantity><UOM>PZ</UOM><Department>1</Department><TaxCode>22</"
         "TaxCode><Price>1.25</Price><Amount>2.50</Amount><Attribute>Product</Attribute></ProductSale></"
         "Lines><Taxes><Tax><Type>VAT</Type><Code>22</Code><Rate>22</Rate><TotalAmount>" +
         aAmount + "</TotalAmount></Tax></Taxes><Payments><Payment><Type>Cash</Type><Amount>" + aAmount +
         "</Amount></Payment></Payments><TrailerMessages><Text><Alignment>Center</Alignment><Value></"
         "Value><Size>1</Size></Text><Text><Alignment>Center</Alignment><Value>VELMO PROXY</Value><Size>1</"
         "Size></Text><Text><Alignment>Center</Alignment><Value>Documento SC n. " +
         std::to_string(aNumber) +
         "</Value><Size>1</Size></Text><Text><Alignment>Center</Alignment><Value></Value><Size>1</Size></"
         "Text></TrailerMessages><Number>" +
         std::to_string(aNumber) + "</Number><DateTime>2026-01-01T10:00:00</DateTime><ZReportNumber>" +
         std::to_string(aZ) +
         "</ZReportNumber><LeaderLines><Text><Alignment>Right</Alignment><Value>EURO</Value><Size>1</Size></"
         "Text></LeaderLines></Receipt></ReceiptPrinterManager>\r\n";
}

// Running sums, either for one period (the daily totals) or for every period so far (the grand
// totals).
struct Totals {
  long long sales = 0, refunds = 0, voids = 0;  // cents
};

// Whole units, a dot, then the cents padded to two digits: 137 gives "1.37" and 105 gives "1.05".
std::string Money(long long aCents) {
  return std::to_string(aCents / 100) + "." + (aCents % 100 < 10 ? "0" : "") + std::to_string(aCents % 100);
}

// Net is sales minus refunds minus voids. The receipt number is whatever count is passed in, and
// MakeTill passes 2,000 for every period.
std::string Counters(int aReceipts, int aZ, const Totals& aDaily, const Totals& aGrand) {
  auto net = [](const Totals& t) { return Money(t.sales - t.refunds - t.voids); };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><FPRCounters><TillSerial>" + std::string(kTill) +
         "</TillSerial><CreatedAt>2026-01-01T08:00:00</CreatedAt><LastUpdatedAt>2026-01-05T20:00:00</"
         "LastUpdatedAt><CurrentReceiptNo>" +
         std::to_string(aReceipts) + "</CurrentReceiptNo><CurrentZReportNo>" + std::to_string(aZ) +
         "</CurrentZReportNo><DailyTotal>" + net(aDaily) + "</DailyTotal><DailySales>" + Money(aDaily.sales) +
         "</DailySales><DailyRefunds>" + Money(aDaily.refunds) + "</DailyRefunds><DailyVoids>" +
         Money(aDaily.voids) + "</DailyVoids><DailyDiscounts>0</DailyDiscounts><GrandTotalTotal>" +
         net(aGrand) + "</GrandTotalTotal><GrandTotalSales>" + Money(aGrand.sales) +
         "</GrandTotalSales><GrandTotalRefunds>" + Money(aGrand.refunds) +
         "</GrandTotalRefunds><GrandTotalVoids>" + Money(aGrand.voids) +
         "</GrandTotalVoids><GrandTotalDiscounts>0</GrandTotalDiscounts><TrainingMode>False</TrainingMode></"
         "FPRCounters>";
}

// The stream is a temporary, so the file is flushed and closed at the end of this statement,
// before the next file is opened.
void Write(const fs::path& aPath, const std::string& aText) {
  std::ofstream(aPath, std::ios::binary) << aText;
}

// The till: periods 1-4 closed by a Z report (snapshot in the day's folder), period 5 open.
fs::path MakeTill() {
  const fs::path root = qzbench::MakeBenchFolder("bench-till-audit");
  const fs::path till = root / kTill;
  Totals grand;
  for (int z = 1; z <= kPeriods; ++z) {
    // Each period gets its own folder under Processed, named from a fixed prefix followed by the
    // period number.
    const fs::path day = till / "Processed" / ("2026010" + std::to_string(z));
    fs::create_directories(day);
    Totals daily;
    for (int n = 1; n <= kReceiptsPerPeriod; ++n) {
      // Amounts run from 100 to 5,099 cents. Receipt 1 is 100 + 37 = 137 cents; receipt 200 is 100
      // + 7,400 % 5,000 = 2,500 cents.
      const long long cents = 100 + (n * 37) % 5000;
      // The refund test comes first, so multiples of 100 are refunds and only 50, 150, … 1,950 are
      // voids. That gives each period 100 refunds, 20 voids and 1,880 sales. The next line must
      // repeat the same test so that each amount lands in the matching total.
      const char* type = n % 20 == 0 ? "Refund" : n % 50 == 0 ? "Void" : "Sale";
      (n % 20 == 0 ? daily.refunds : n % 50 == 0 ? daily.voids : daily.sales) += cents;
      Write(day / (Four(z) + "-" + Four(n) + ".fprd"), Journal(z, n, type, Money(cents)));
    }
    // Grand totals accumulate across periods, so the fifth counters file carries the sums of all
    // five periods.
    grand.sales += daily.sales;
    grand.refunds += daily.refunds;
    grand.voids += daily.voids;
    const std::string counters = Counters(kReceiptsPerPeriod, z, daily, grand);
    // Periods 1 to 4 are closed, so their counters go into the day folder as the 9999 snapshot.
    // The counters of period 4 are also kept as the previous counters.
    if (z < kPeriods) {
      Write(day / (Four(z) + "-9999.fprd"), counters);
      if (z == kPeriods - 1) Write(till / "counters.previous.fprc", counters);
    } else {
      // Period 5 stays open: its counters exist only as the actual counters, with no snapshot.
      Write(till / "counters.actual.fprc", counters);
    }
  }
  return root;
}

// Runs qzfp-host audit on the till; answers its exit status.
int RunAudit(const fs::path& aRoot) {
  // QZ_BINARY_DIR is joined to the path at compile time. argv points into these strings, so args
  // must outlive the posix_spawn call.
  std::vector<std::string> args = {QZ_BINARY_DIR "/tools/qzfp-host/qzfp-host", "audit", "--data-root",
                                   aRoot.string(), kTill};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to /dev/null so its report does not mix with the benchmark
  // table. Standard error stays attached.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value rather than errno. Any failure to start
  // counts as status -1.
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and also gives -1, so only an exit with 0 counts
  // as books that agree.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Called before each cold iteration so that the audit reads every till file from disk.
void DropFromPageCache(const fs::path& aRoot) {
  for (const auto& entry : fs::recursive_directory_iterator(aRoot)) {
    if (!entry.is_regular_file()) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // The advice does not drop dirty pages, so the data is synced first. Offset 0 with length 0
    // covers the whole file.
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

// The till is built and audited once, on the first call. A till that does not audit clean ends the
// process before any timing starts.
const fs::path& Till() {
  static const fs::path root = [] {
    fs::path made = MakeTill();
    if (RunAudit(made) != 0) {
      std::fprintf(stderr, "the generated till does not audit clean: %s\n", made.c_str());
      std::exit(1);
    }
    return made;
  }();
  return root;
}

void BM_AuditTenThousandReceipts(benchmark::State& aState) {
  const fs::path& root = Till();
  // Arg(0) runs with a warm page cache and Arg(1) with a cold one.
  const bool cold = aState.range(0) != 0;
  for (auto _ : aState) {
    // The cache is dropped before the clock starts. With UseManualTime, only the audit process's
    // own span is reported.
    if (cold) DropFromPageCache(root);
    const auto start = std::chrono::steady_clock::now();
    if (RunAudit(root) != 0) aState.SkipWithError("the audit found disagreements");
    aState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  aState.counters["receipts"] = kPeriods * kReceiptsPerPeriod;
  aState.SetLabel(cold ? "cold page cache" : "warm page cache");
}
BENCHMARK(BM_AuditTenThousandReceipts)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

// Till() returns the folder already built during the runs, so remove_all deletes the one the
// benchmarks used. Any error during removal is ignored.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ignored;
  fs::remove_all(Till(), ignored);
  benchmark::Shutdown();
  return 0;
}
