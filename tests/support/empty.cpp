// Keeps the test-support library non-empty until the shared fakes land.
namespace coinwick::test {
int support_anchor = 0;
}
