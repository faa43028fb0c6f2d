// End-to-end runs of vlt ledger on a ledger recorded through the core, as a table and as CSV.
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Ledger.h"
#include "support/VltFixture.h"

namespace {

using veltamor::Ledger;

// Each test gets a ledger filled in the fixture's key folder before vlt reads it.
class VltLedger : public VltFixture {
  protected:
    // Records a sealing whose user key wraps round and an opening whose names hold control
    // characters; answers the time of each record.
    std::vector<std::string> RecordSome() {
        Ledger ledger;
        std::string why;
        EXPECT_TRUE(ledger.Open(keys, &why)) << why;
        // Each key range (name, position, length, key length) becomes its own record. In dupont's
        // range, 4000 + 284 - 1 = 4283 passes the 4096-byte key, so the table shows its last byte
        // as 4283 - 4096 = 187.
        EXPECT_TRUE(ledger.Record(Ledger::kSealed, "0123456789abcdef0123", "mail, \"draft\".vlt",
                                  {{"Master.126", 100, 60, 4096}, {"dupont.126", 4000, 284, 4096}},
                                  &why))
            << why;
        // The escape characters in the fingerprint, file name and key name come out as '?' in both
        // the table and the CSV.
        EXPECT_TRUE(ledger.Record(Ledger::kOpened, "fp\x1b[2J", "esc\x1b.vlt",
                                  {{"bad\x1b.126", 0, 0, 4096}}, &why))
            << why;
        std::vector<std::string> times;
        for (const veltamor::LedgerRecord &r : ledger.List()) times.push_back(r.time);
        EXPECT_EQ(times.size(), 3u);
        // The list is resized to three so t[0] to t[2] can be read even when the count check above
        // has failed.
        times.resize(3);
        return times;
    }
};

TEST_F(VltLedger, ListsTheRecordsAsATable) {
    const std::vector<std::string> t = RecordSome();
    // The table cuts the fingerprint to 16 characters and shows Master's last byte as 100 + 60 - 1
    // = 159. A zero-length range shows "-" as its last byte.
    EXPECT_RUN(
        Vlt({"ledger", "-k", "keys"}), 0,
        "time                  action  key         first  last  bytes  message           file\n" +
            t[0] +
            "  sealed  Master.126    100   159     60  0123456789abcdef  mail, \"draft\".vlt\n" +
            t[1] +
            "  sealed  dupont.126   4000   187    284  0123456789abcdef  mail, \"draft\".vlt\n" +
            t[2] + "  opened  bad?.126        0     -      0  fp?[2J            esc?.vlt\n",
        "");
}

TEST_F(VltLedger, ListsTheRecordsAsCsv) {
    const std::vector<std::string> t = RecordSome();
    // The CSV doubles the quotes inside the quoted file name, keeps the whole fingerprint and ends
    // each row with CRLF.
    const std::string sealed = ",\"mail, \"\"draft\"\".vlt\",0123456789abcdef0123\r\n";
    // "keys/" with its slash names the same folder as "-k keys".
    EXPECT_RUN(Vlt({"ledger", "--csv", "--keys", "keys/"}), 0,
               "time,action,key,position,length,key_length,file,message\r\n" + t[0] +
                   ",sealed,Master.126,100,60,4096" + sealed + t[1] +
                   ",sealed,dupont.126,4000,284,4096" + sealed + t[2] +
                   ",opened,bad?.126,0,0,4096,esc?.vlt,fp?[2J\r\n",
               "");
}

TEST_F(VltLedger, WithoutALedgerListsNothingAndMakesNone) {
    // Without a ledger, the table prints nothing at all, while the CSV still prints its header.
    EXPECT_RUN(Vlt({"ledger", "-k", "keys"}), 0, "", "");
    EXPECT_RUN(Vlt({"ledger", "-k", "keys", "--csv"}), 0,
               "time,action,key,position,length,key_length,file,message\r\n", "");
    // Listing must not create the ledger file.
    EXPECT_FALSE(testsupport::FileExists(Ledger::PathIn(keys)));

    // A symbolic link at the ledger's path is refused, even though its target does not exist.
    ASSERT_EQ(::symlink("elsewhere", Ledger::PathIn(keys).c_str()), 0);
    EXPECT_RUN(Vlt({"ledger", "-k", "keys", "--csv"}), 255, "",
               "vlt: keys/vlt-ledger.sqlite: cannot open the ledger: a link stands at its path: "
               "refused (kOtherErr, -1)\n");
}

}  // namespace
