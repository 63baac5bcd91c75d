/* DMD types, shared by the public headers of ozmV42 (OZM_DEV_DMD_TYPE) and ozmV42basic
 * (OZM_DEVCTL_DMD_TYPE, OZM_DEVINQ_DMD_TYPE). Installed next to them.
 *
 * The board reports its array as a 4-bit code; both libraries take the type from it when a board is
 * allocated. Codes 0, 1, 2, 3 and 5 give types 3 to 7, code 15 (no array reported) gives
 * OZM_DMD_UNRECOGNIZED, and code 7 gives OZM_DMD_WXGA_S450 in ozmV42 only. Any other code fails the
 * allocation: OZM_HS_INIT_FAILED (1010) in ozmV42, OZM_ERR_INIT_FAILED (0x80000003) in ozmV42basic, which
 * also fails on code 7. */
#ifndef OZM_DMD_TYPES_H
#define OZM_DMD_TYPES_H

enum OZM_DMD_TYPE {
    OZM_DMD_1080P_A = 3,       /* 1920 x 1080, 15 reset blocks */
    OZM_DMD_XGA_07_A = 4,      /* 1024 x 768, 16 reset blocks; also chosen by the value 1 of either library */
    OZM_DMD_XGA_055_A = 5,     /* 1024 x 768, 16 reset blocks */
    OZM_DMD_XGA_055_X = 6,     /* 1024 x 768, 16 reset blocks */
    OZM_DMD_WUXGA_A = 7,       /* 1920 x 1200, 15 reset blocks */
    OZM_DMD_WXGA_S450 = 12,    /* 1280 x 800; ozmV42 only, and only on board version 0x401 */
    OZM_DMD_UNRECOGNIZED = 255 /* the board reports code 15 (no array): driven as 1920 x 1080, 15 reset
                                * blocks. Reported only: neither library accepts it as a control value */
};

#endif /* OZM_DMD_TYPES_H */
