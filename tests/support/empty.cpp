// Keeps the test-support library non-empty until the shared fakes land.
namespace coinwick::testing_support {
int support_anchor = 0;
}
