/* A caller of the installed library: a handle no attach gave out is refused, with the result
   code the header documents. */
#include <stdio.h>
#include <vexo_sdk.h>

int main(void) {
  const int32_t result = dsc_LibSetTimeout(512, 100, 1);
  printf("dsc_LibSetTimeout: %d\n", (int)result);
  return result == -5 ? 0 : 1;
}
