/* Built without a phone page: /remote answers 404. */
const char qv_cloud_mobile_page[1] = {0};
const char qv_cloud_mobile_page_end[1] = {0};
const int qv_cloud_mobile_page_present = 0;
