/* DMD types, shared by the public headers of ozmV42 (OZM_DEV_DMD_TYPE) and ozmV42basic
 * (OZM_DEVCTL_DMD_TYPE, OZM_DEVINQ_DMD_TYPE). Installed next to them. */
#ifndef OZM_DMD_TYPES_H
#define OZM_DMD_TYPES_H

enum OZM_DMD_TYPE {
    OZM_DMD_1080P_A = 3,       /* 1920 x 1080, 15 reset blocks */
    OZM_DMD_XGA_07_A = 4,      /* 1024 x 768, 16 reset blocks */
    OZM_DMD_XGA_055_A = 5,     /* 1024 x 768, 16 reset blocks */
    OZM_DMD_XGA_055_X = 6,     /* 1024 x 768, 16 reset blocks */
    OZM_DMD_WUXGA_A = 7,       /* 1920 x 1200, 15 reset blocks */
    OZM_DMD_WXGA_S450 = 12,    /* ozmV42 only */
    OZM_DMD_UNRECOGNIZED = 255 /* the board reports an array the library does not know */
};

#endif /* OZM_DMD_TYPES_H */
