// The dashboard page as a real browser (headless Chromium) builds it: the
// DOM it makes of the page, and a screenshot for a person to look at in the
// test output folder.

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/subprocess.h"
#include "support/file_bytes.h"
#include "report/dashboard.h"
#include "report_fixture.h"

namespace coinwick::test {
namespace {

using testing::Not;
using testing::HasSubstr;

// Chromium's own sandbox needs rights a test run (often as root in a
// container) does not have; the page is our own local file.
std::vector<std::string> chromium(const std::filesystem::path& profile) {
  return {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--enable-logging=stderr",
          "--user-data-dir=" + profile.string()};
}

// Queries over the DOM that the browser serialised.
class Dom {
 public:
  explicit Dom(const std::string& html)
      : doc_(htmlReadMemory(html.data(), static_cast<int>(html.size()), "dom.html", "UTF-8",
                            HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING),
             xmlFreeDoc) {}

  // The text content of every node the expression selects.
  std::vector<std::string> texts(const char* xpath) const {
    std::vector<std::string> out;
    if (!doc_) return out;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc_.get()),
                                                                         xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), ctx.get()), xmlXPathFreeObject);
    if (!result || !result->nodesetval) return out;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      xmlFree(text);
    }
    return out;
  }

 private:
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

class BrowserDashboard : public DashboardFolder {};

TEST_F(BrowserDashboard, ChromiumShowsOutsideTextsAsTextAndRunsOnlyThePagesScript) {
  data_folder("full");
  write_log(NOW - 3 * DAYS, NOW, "Gold confirmed on screen: 12g 34s 56c\nWATCHDOG: stuck\nAPI Error (502)\n");
  const std::filesystem::path page = report::write_dashboard(dir_, std::nullopt, {}, FakeClock(NOW));
  const std::string url = "file://" + page.string();

  std::vector<std::string> dump = chromium(dir_ / "profile");
  dump.insert(dump.end(), {"--dump-dom", url});
  const SubprocessResult run = run_process(dump, {}, 120.0);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr("Uncaught"))) << "the page's script failed";

  const Dom dom(run.out);
  // The hostile item name stays text in both tables, and the page's own
  // script is the only one.
  const char* item_names = "//div[@class='card'][h2='Profit per item']//tr/td[1]";
  const char* lot_names = "//div[@class='card'][h2='Waiting longest (bought, not yet sold)']//tr/td[1]";
  EXPECT_THAT(dom.texts(item_names), testing::Contains(HOSTILE));
  EXPECT_THAT(dom.texts(lot_names), testing::Contains(HOSTILE));
  EXPECT_EQ(dom.texts("//script").size(), 1u);
  // The event whose text carries markup is text as well.
  EXPECT_THAT(dom.texts("//ul/li"), testing::Contains(HasSubstr("promoted <b>now</b> & 'then'")));
  EXPECT_TRUE(dom.texts("//b").empty());

  // The chart's hover areas, each with its tooltip, and the folded day table.
  const std::vector<std::string> tips = dom.texts("//*[local-name()='rect'][@class='hit']/@data-tip");
  ASSERT_EQ(tips.size(), 14u);
  EXPECT_EQ(tips[11], "2025-03-12: 50c");
  EXPECT_EQ(tips[12], "2025-03-13: 1s 00c");
  const std::vector<std::string> days = dom.texts("//details//tr[td]/td[1]");
  ASSERT_EQ(days.size(), 14u);
  EXPECT_EQ(days.front(), "2025-03-01");
  EXPECT_EQ(days.back(), "2025-03-14");
  EXPECT_EQ(dom.texts("//div[@class='tile'][div[@class='label']='Purse (last read)']/div[@class='value']"),
            std::vector<std::string>{"12g 34s 56c"});

  // One screenshot for a person to look at.
  const std::filesystem::path out_dir = COINWICK_TEST_OUTPUT;
  std::filesystem::create_directories(out_dir);
  const std::filesystem::path shot = out_dir / "dashboard.png";
  std::filesystem::remove(shot);
  std::vector<std::string> screenshot = chromium(dir_ / "profile");
  screenshot.insert(screenshot.end(), {"--window-size=1200,1900", "--screenshot=" + shot.string(), url});
  const SubprocessResult snap = run_process(screenshot, {}, 120.0);
  ASSERT_EQ(snap.exit_code, 0) << snap.err;
  ASSERT_TRUE(std::filesystem::exists(shot));
  EXPECT_GT(std::filesystem::file_size(shot), 10000u);
}

// The scale labels of a chart of large days, as Chromium lays them out in
// the page's own font: each whole, with its sign, inside the view box and
// left of the plot.
TEST_F(BrowserDashboard, ChartScaleLabelsShowTheWholeAmountInsideTheChart) {
  data_folder();
  struct Case {
    std::vector<int64_t> days;
    std::vector<std::string> labels;  // bottom, middle, top
  };
  const Case cases[] = {
      {{15230000, 6440000}, {"0c", "761g 50s 00c", "1,523g 00s 00c"}},
      {{-2340000, 6440000}, {"-234g 00s 00c", "205g 00s 00c", "644g 00s 00c"}},
      {{-123456789, 100}, {"-12,345g 67s 89c", "-6,172g 83s 44c", "1s 00c"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels.back());
    report::DashboardFigures d;
    d.now = NOW;
    for (int i = 0; i < 14; ++i) {
      const int64_t v = i < static_cast<int>(c.days.size()) ? c.days[static_cast<size_t>(i)] : 0;
      d.daily.emplace_back(fmt::format("2025-03-{:02}", i + 1), v);
    }
    std::string page = report::render(d);
    // Each label's box as laid out, kept in the DOM for the dump.
    const std::string measure =
        R"(<script>document.querySelectorAll('svg text[text-anchor="end"]').forEach(t=>{const b=t.getBBox();)"
        R"(t.setAttribute("data-left",b.x.toFixed(2));t.setAttribute("data-right",(b.x+b.width).toFixed(2));});</script>)";
    page.insert(page.rfind("</body>"), measure);
    const std::filesystem::path file = dir_ / fmt::format("chart{}.html", n++);
    spit(file, page);

    std::vector<std::string> dump = chromium(dir_ / "profile");
    dump.insert(dump.end(), {"--dump-dom", "file://" + file.string()});
    const SubprocessResult run = run_process(dump, {}, 120.0);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Dom dom(run.out);
    const char* labels = "//*[local-name()='svg']/*[local-name()='text'][@text-anchor='end']";
    EXPECT_EQ(dom.texts(labels), c.labels);
    const std::vector<std::string> lefts = dom.texts((std::string(labels) + "/@data-left").c_str());
    const std::vector<std::string> rights = dom.texts((std::string(labels) + "/@data-right").c_str());
    const std::vector<std::string> plot = dom.texts("//*[local-name()='svg']/*[local-name()='line'][1]/@x1");
    ASSERT_EQ(lefts.size(), 3u);
    ASSERT_EQ(rights.size(), 3u);
    ASSERT_EQ(plot.size(), 1u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_GE(std::stod(lefts[i]), 0.0) << c.labels[i];
      EXPECT_LT(std::stod(rights[i]), std::stod(plot[0])) << c.labels[i];
    }
  }
}

// On a narrow window the chart keeps a width at which its text can be read
// (the card scrolls sideways) rather than shrinking its 11 px text with it.
TEST_F(BrowserDashboard, ChartTextStaysLegibleOnANarrowWindow) {
  data_folder();
  report::DashboardFigures d;
  d.now = NOW;
  for (int i = 0; i < 14; ++i) d.daily.emplace_back(fmt::format("2025-03-{:02}", i + 1), 10000 * (i + 1));
  std::string page = report::render(d);
  // The chart's text size as shown: its 11 px in the chart's 720 units, times
  // the chart's width on the page.
  const std::string measure =
      R"(<script>const s=document.querySelector('svg');)"
      R"(s.setAttribute("data-text-px",(11*s.getBoundingClientRect().width/720).toFixed(2));</script>)";
  page.insert(page.rfind("</body>"), measure);
  const std::filesystem::path file = dir_ / "narrow.html";
  spit(file, page);
  std::vector<std::string> dump = chromium(dir_ / "profile");
  dump.insert(dump.end(), {"--window-size=420,900", "--dump-dom", "file://" + file.string()});
  const SubprocessResult run = run_process(dump, {}, 120.0);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> shown = Dom(run.out).texts("//*[local-name()='svg'][1]/@data-text-px");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_GE(std::stod(shown[0]), 9.0);
}

}  // namespace
}  // namespace coinwick::test
