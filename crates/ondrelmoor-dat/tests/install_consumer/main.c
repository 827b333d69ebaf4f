/* An outside C program built against the installed C ABI. */
#include <stdio.h>

#include <ondrelmoor_dat/ondrelmoor_dat.h>

/* The C ABI as an outside C project links it: header, shared library and soname. */
int main(void) {
    odat_archive* archive = NULL;
    odat_error error;
    const odat_status status = odat_open("/nonexistent/client_portal.dat", &archive, &error);
    printf("ondrelmoor_dat_c %s: %s: %s\n", odat_version(), odat_status_name(status), error.message);
    return status == ODAT_IO && archive == NULL ? 0 : 1;
}
