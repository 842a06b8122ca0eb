// What the Host's commands answer, where the answer is a record.

export interface FileDescription {
  path: string;
  name: string;
  size: number;
  exists: boolean;
}

export interface CaptureRecord {
  path: string;
  screen: string;
  size: number;
}

export interface DownloadRecord {
  path: string;
  name: string;
  size: number;
}

export interface DirEntry {
  name: string;
  is_dir: boolean;
  size: number;
}

export interface StatRecord {
  exists: boolean;
  size: number;
  modified_ms: number;
}

export interface DriveRecord {
  letter: string;
  free_gb: number;
  total_gb: number;
}

/** The LAN relay as the Host runs it. */
export interface LanInfo {
  listening: boolean;
  port: number;
  addresses: string[];
  key: string;
}
