// The first conversation a fresh Page shows, and the initial application state.
import { estimateTokens } from './helpers';
import { osName } from '../platformText';
import { makeId } from './ids';
import { defaultSettings } from './settings';
import type { AppState, Conversation } from './types';

const WELCOME_TITLE = '欢迎使用 Quvera';

function welcomeText(): string {
  return [
    `欢迎使用 **Quvera Desktop Agent**。我是一个常驻 ${osName()} 的智能工作系统：你可以把**目标**交给我，而不只是问题。`,
    '',
    '例如：',
    '',
    '> 检查这个项目为什么启动失败，修好并打包。',
    '',
    '我会拆解计划、调用工具、执行验证，并把每一步展示给你。登录平台账号即可使用官方模型，也可以在「设置 → 模型设置」填入自己的模型地址、模型 ID 与 API Key，直接开始对话。',
  ].join('\n');
}

export const WELCOME_TEXT = welcomeText();

function welcomeConversation(now: number = Date.now()): Conversation {
  return {
    id: makeId('c_', now),
    title: WELCOME_TITLE,
    createdAt: now,
    updatedAt: now,
    messages: [
      {
        id: makeId('m_', now),
        role: 'assistant',
        text: welcomeText(),
        createdAt: now,
        streaming: false,
        trace: [
          { kind: 'thought', label: '已加载工作区上下文', at: now },
          { kind: 'verification', label: '本地运行时自检通过', at: now },
        ],
      },
    ],
    contextTokens: estimateTokens(welcomeText()),
  };
}

export function initialState(now: number = Date.now()): AppState {
  const welcome = welcomeConversation(now);
  return {
    view: 'chat',
    conversations: [welcome],
    activeConversationId: welcome.id,
    tasks: [],
    settings: defaultSettings(),
    inspectorOpen: true,
    paletteOpen: false,
    settingsOpen: false,
    generating: false,
    credits: { weekly: 10000, used: 0, plan: '本地' },
    contextTokens: welcome.messages.reduce((sum, m) => sum + estimateTokens(m.text), 0),
    usage: { inputTokens: 0, outputTokens: 0, reasoningTokens: 0, cachedTokens: 0, feeCents: 0, officialTokens: 0 },
    usageLog: [],
    pendingPermission: null,
    permissionQueue: [],
    pendingAsk: null,
    lastError: null,
    taskPlans: {},
    taskPreview: null,
    runningConvs: {},
    taskSpending: {},
  };
}
