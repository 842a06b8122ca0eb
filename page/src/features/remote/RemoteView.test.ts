import { describe, expect, it } from 'vitest';
import { linkReach } from './RemoteView';

describe('phone link description', () => {
  it.each([
    ['https://relay.example.com/remote?sid=a', 'https，外网可用'],
    ['http://relay.example.com/remote?sid=a', 'http，未加密，外网可用'],
    ['http://192.168.1.20:32120/remote', 'http，仅同一局域网内可用'],
    ['http://127.0.0.1:32120/remote?sid=a', '链接指向本机 127.0.0.1，手机打不开：请把服务地址改为手机能访问的地址'],
    ['http://localhost:8080/remote', '链接指向本机 localhost，手机打不开：请把服务地址改为手机能访问的地址'],
    ['not a link', ''],
  ])('%s', (link, expected) => {
    expect(linkReach(link)).toBe(expected);
  });
});
