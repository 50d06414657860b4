// The realized profit summed from the trade log, and the tally report line
// built from it: sold units that a recorded buy covers make the profit; units
// still held are stock at their buy price; units sold without a recorded buy
// are counted apart and left out of the profit.

#include <gtest/gtest.h>

#include "bot_fixture.h"
#include "common/files.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

using RealizedProfitTest = BotTest;

TEST_F(RealizedProfitTest, StockAndUntrackedUnitsStandApartFromTheProfit) {
  build();
  // 5 Silk Scrap bought at 100 and 7 sold for a net 1000 (115 fees): 5 of
  // them matched. 10 Ectoplasm bought and never sold; 3 Vials sold that
  // were never bought.
  atomic_write(folder / "data" / "money_tally.log",
               "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n"
               "2024-01-01T10:00:00+00:00\tbuy\t5\tSilk Scrap\t100\t500\t0\t-500\tbuy:1\n"
               "2024-01-01T11:00:00+00:00\tsell\t7\tSilk Scrap\t159\t1115\t115\t1000\tsell:2\n"
               "2024-01-01T12:00:00+00:00\tbuy\t10\tGlob of Ectoplasm\t200\t2000\t0\t-2000\tbuy:3\n"
               "2024-01-01T13:00:00+00:00\tsell\t3\tVial of Blood\t100\t300\t45\t255\tsell:4\n");
  const auto p = bot->realized_profit();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->units_sold, 5);
  EXPECT_EQ(p->proceeds, 714);
  EXPECT_EQ(p->fees, 82);
  EXPECT_EQ(p->cost_of_sold, 500);
  EXPECT_EQ(p->profit, 214);
  EXPECT_EQ(p->stock_units, 10);
  EXPECT_EQ(p->stock_cost, 2000);
  EXPECT_EQ(p->untracked_units, 5);

  lines.clear();
  BotControllerPeer::_print_money_tally(*bot);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Money tally (filled orders only): profit +0g 2s 14c on 5 unit(s) sold (0g 7s 14c after 0g 0s "
                       "82c fees, against 0g 5s 0c paid for them); stock not yet sold: 10 unit(s) bought for 0g 20s "
                       "0c; 5 unit(s) sold that the log has no buy for (left out of the profit)."});

  // Nothing held and every sale covered: the line ends after the profit.
  atomic_write(folder / "data" / "money_tally.log",
               "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n"
               "2024-01-01T10:00:00+00:00\tbuy\t5\tSilk Scrap\t100\t500\t0\t-500\tbuy:1\n"
               "2024-01-01T11:00:00+00:00\tsell\t5\tSilk Scrap\t100\t500\t75\t425\tsell:2\n");
  lines.clear();
  BotControllerPeer::_print_money_tally(*bot);
  EXPECT_EQ(lines, std::vector<std::string>{"Money tally (filled orders only): profit -0g 0s 75c on 5 unit(s) sold "
                                            "(0g 4s 25c after 0g 0s 75c fees, against 0g 5s 0c paid for them)."});
}

}  // namespace
}  // namespace coinwick::test
