/* The identifiers of the patcher program's own Windows resources
   (ostrend-patcher.rc), for the resource compiler and the program alike. */
#pragma once

/* The program's icon group: Explorer's, the taskbar's and the windows'. */
#define OSTREND_ICON 192
